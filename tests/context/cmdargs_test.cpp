/*
 * Tests how a command line is sorted into a model. Each example is run through NewCmdArgsFrom with
 * a program path in front, then compared with the expected argument list, the ordered option map
 * and the map of single arguments, and finally queried by name. ArgsMap pairs an option with the
 * argument after it and keeps the first bare word under NO_KEY_ARG, while NoKeyArgsMap holds each
 * non-empty argument under its own text. The last tests cover command lines with no arguments.
 */
#include "context/cmdargs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn::context {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// A lookup to try on the finished model: whether the name is found, and the text it gives, which
// is empty when it is not.
struct Query {
  std::string key;
  bool has;
  std::string value;
};

struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program path
  std::vector<std::pair<std::string, std::string>> argsMap;  // in linkedKeys order
  std::vector<std::string> noKeyArgs;
  std::vector<Query> queries;
};

// Follows linkedKeys rather than the entry map, so that the comparison also checks the order. A
// key listed without an entry shows up as "<missing>".
std::vector<std::pair<std::string, std::string>> orderedEntries(const CmdArgs& model) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& key : model.ArgsMap.linkedKeys) {
    out.emplace_back(key, model.ArgsMap.StringValueOrDefault(key, "<missing>"));
  }
  return out;
}

std::vector<std::string> keysOf(const collections::TarnMap& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map.Map) out.push_back(key);
  return out;
}

class CmdArgsExamples : public ::testing::TestWithParam<Case> {};

TEST_P(CmdArgsExamples, BuildsTheModel) {
  const Case& c = GetParam();
  // The model takes the first element as the program path, so the arguments of the example have to
  // start at the second.
  std::vector<std::string> argv{"quillet.exe"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());

  CmdArgs model = NewCmdArgsFrom(argv);

  EXPECT_EQ(model.ProgramPath, "quillet.exe");
  EXPECT_THAT(model.ArgsList, ElementsAreArray(c.args));
  EXPECT_THAT(orderedEntries(model), ElementsAreArray(c.argsMap));
  EXPECT_EQ(model.ArgsMap.Length(), c.argsMap.size()) << "every key stands once in linkedKeys";
  EXPECT_THAT(keysOf(model.NoKeyArgsMap), UnorderedElementsAreArray(c.noKeyArgs));
  // Each single argument is stored with itself as its value, which is why a lookup can return the
  // name that was asked for.
  for (const auto& [key, value] : model.NoKeyArgsMap.Map) {
    EXPECT_EQ(model.NoKeyArgsMap.StringValueOrDefault(key, "<none>"), key);
  }
  for (const Query& q : c.queries) {
    EXPECT_EQ(model.HasArg(q.key), q.has) << q.key;
    EXPECT_EQ(model.GetArg(q.key), q.value) << q.key;
  }
}

// In PortAndPath, "-port" takes "8080", which is also the first bare word and so enters NO_KEY_ARG
// before "-path" is reached. An option followed by another option gets the text "NO_KEY_ARG" as
// its value, as "-a" does before "-b". An option at the very end gets no entry of its own in
// ArgsMap; its lookup is answered with its own text, and it fills NO_KEY_ARG only if that is still
// free. Repeated options keep the first value, though "81" still appears among the single
// arguments.
INSTANTIATE_TEST_SUITE_P(
    Examples, CmdArgsExamples,
    ::testing::Values(
        Case{"PortAndPath", {"-port", "8080", "-path", ".."},
             {{"-port", "8080"}, {"NO_KEY_ARG", "8080"}, {"-path", ".."}},
             {"-port", "8080", "-path", ".."},
             {{"-port", true, "8080"}, {"-path", true, ".."}, {"-h", false, ""}}},
        Case{"LoneOption", {"-h"}, {{"NO_KEY_ARG", "-h"}}, {"-h"}, {{"-h", true, "-h"}}},
        Case{"OptionLastHasItsOwnText", {"-path", ".", "-port"},
             {{"-path", "."}, {"NO_KEY_ARG", "."}},
             {"-path", ".", "-port"},
             {{"-port", true, "-port"}, {"-path", true, "."}}},
        Case{"BareWord", {"site"}, {{"NO_KEY_ARG", "site"}}, {"site"},
             {{"NO_KEY_ARG", true, "site"}, {"site", true, "site"}}},
        Case{"OptionBeforeOption", {"-a", "-b", "x"},
             {{"-a", "NO_KEY_ARG"}, {"-b", "x"}, {"NO_KEY_ARG", "x"}},
             {"-a", "-b", "x"},
             {{"-a", true, "NO_KEY_ARG"}, {"-b", true, "x"}}},
        Case{"RepeatedOptionKeepsFirst", {"-port", "80", "-port", "81"},
             {{"-port", "80"}, {"NO_KEY_ARG", "80"}},
             {"-port", "80", "81"},
             {{"-port", true, "80"}, {"81", true, "81"}}},
        Case{"EmptyValueIsConsumed", {"-path", "", "-port", "8080"},
             {{"-path", ""}, {"-port", "8080"}, {"NO_KEY_ARG", "8080"}},
             {"-port", "8080"},
             {{"-path", true, ""}, {"-port", true, "8080"}}},
        Case{"NoArguments", {}, {}, {}, {{"-port", false, ""}, {"NO_KEY_ARG", false, ""}}},
        // Names are whole arguments: nothing is split at "=", dashes stay.
        Case{"NamesAreWholeArguments", {"--port=80", "-", "x"},
             {{"--port=80", "NO_KEY_ARG"}, {"-", "x"}, {"NO_KEY_ARG", "x"}},
             {"--port=80", "-", "x"},
             {{"--port", false, ""}, {"-", true, "x"}}},
        // A later bare word does not replace the first one; an empty argument
        // not taken as a value only lands in ArgsList.
        Case{"FirstBareWordWins", {"one", "", "two"},
             {{"NO_KEY_ARG", "one"}},
             {"one", "two"},
             {{"NO_KEY_ARG", true, "one"}, {"", false, ""}}},
        // A repeated option whose first value came after a bare word.
        Case{"RepeatAfterBareWord", {"site", "-port", "80", "-port"},
             {{"NO_KEY_ARG", "site"}, {"-port", "80"}},
             {"site", "-port", "80"},
             {{"-port", true, "80"}}}),
    [](const auto& p) { return p.param.name; });

TEST(CmdArgs, EmptyListGivesEmptyModel) {
  // With no program path either, the model must still be usable and answer lookups with empty
  // text.
  CmdArgs model = NewCmdArgsFrom({});
  EXPECT_EQ(model.ProgramPath, "");
  EXPECT_TRUE(model.IsEmpty());
  EXPECT_TRUE(model.ArgsMap.IsEmpty());
  EXPECT_TRUE(model.NoKeyArgsMap.IsEmpty());
  EXPECT_EQ(model.GetArg("-port"), "");
}

TEST(CmdArgs, IsEmptyMeansNothingAfterTheProgramPath) {
  EXPECT_TRUE(NewCmdArgsFrom({"prog"}).IsEmpty());
  // An empty argument enters neither map, yet it counts here because it stands in ArgsList.
  EXPECT_FALSE(NewCmdArgsFrom({"prog", ""}).IsEmpty());
}

// The argument list as the platform recorded it; in this test program nothing
// records one, so the model is empty rather than made up.
TEST(CmdArgs, FromTheProcessWithoutRecordedArguments) {
  CmdArgs model = NewCmdArgs();
  EXPECT_TRUE(model.IsEmpty());
  EXPECT_FALSE(model.HasArg("-h"));
}

}  // namespace
}  // namespace tarn::context
