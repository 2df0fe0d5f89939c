/*
 * Checks the tables that publish the escapers by name and relate them to one another. One maps
 * names to functions, one pairs some names with outside functions, and one lists which escapers
 * change nothing after another. The last test takes names from that list, looks both functions up
 * and runs them in sequence, so the tables must agree on their names. All three must be built
 * before the tests start.
 */
#include "tools/strip/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/strip/args.h"
#include "tools/strip/css.h"
#include "tools/strip/html.h"
#include "tools/strip/js.h"
#include "tools/strip/markup_texts.h"
#include "tools/strip/url.h"

namespace tarn::strip {
namespace {

using testing::args;

TEST(FuncMap, PublishesTheFourteenEscapers) {
  ASSERT_NE(funcMap, nullptr);
  const std::pair<std::string_view, escaperFunc> want[] = {
      {"html_template_attrescaper", attrEscaper},
      {"html_template_commentescaper", commentEscaper},
      {"html_template_cssescaper", cssEscaper},
      {"html_template_cssvaluefilter", cssValueFilter},
      {"html_template_htmlnamefilter", htmlNameFilter},
      {"html_template_htmlescaper", htmlEscaper},
      {"html_template_jsregexpescaper", jsRegexpEscaper},
      {"html_template_jsstrescaper", jsStrEscaper},
      {"html_template_jsvalescaper", jsValEscaper},
      {"html_template_nospaceescaper", htmlNospaceEscaper},
      {"html_template_rcdataescaper", rcdataEscaper},
      {"html_template_urlescaper", urlEscaper},
      {"html_template_urlfilter", urlFilter},
      {"html_template_urlnormalizer", urlNormalizer},
  };
  // Equal sizes together with the lookups below prove that the table has exactly these names;
  // either check alone would let an addition or a loss through.
  EXPECT_EQ(funcMap->size(), std::size(want));
  for (const auto& [name, f] : want) {
    const auto it = funcMap->find(name);
    ASSERT_NE(it, funcMap->end()) << name;
    // Compares function addresses, so a name bound to another escaper fails even where both give
    // the same output.
    EXPECT_EQ(it->second, f) << name;
  }
  EXPECT_EQ(funcMap->count("html"), 0u);
  // Lookup is case-sensitive.
  EXPECT_EQ(funcMap->count("html_template_HTMLescaper"), 0u);
}

TEST(EquivEscapers, SixNamesStandForOutsideFunctions) {
  ASSERT_NE(equivEscapers, nullptr);
  const equivEscapersTable want{
      {"html_template_attrescaper", "html"},    {"html_template_htmlescaper", "html"},
      {"html_template_nospaceescaper", "html"}, {"html_template_rcdataescaper", "html"},
      {"html_template_urlescaper", "urlquery"}, {"html_template_urlnormalizer", "urlquery"},
  };
  EXPECT_EQ(*equivEscapers, want);
  // A name on the left must be registered itself; the names on the right are not looked up here.
  for (const auto& [name, _] : *equivEscapers) EXPECT_EQ(funcMap->count(name), 1u) << name;
}

TEST(RedundantFuncs, FiveEntriesOfRegisteredNames) {
  ASSERT_NE(redundantFuncs, nullptr);
  const std::map<std::string_view, std::set<std::string_view>> want{
      {"html_template_commentescaper",
       {"html_template_attrescaper", "html_template_nospaceescaper", "html_template_htmlescaper"}},
      {"html_template_cssescaper", {"html_template_attrescaper"}},
      {"html_template_jsregexpescaper", {"html_template_attrescaper"}},
      {"html_template_jsstrescaper", {"html_template_attrescaper"}},
      {"html_template_urlescaper", {"html_template_urlnormalizer"}},
  };
  // The table is copied into ordered containers so that it can be compared as a whole, whatever
  // order its own entries come in.
  std::map<std::string_view, std::set<std::string_view>> got;
  for (const auto& [a, set] : *redundantFuncs) {
    EXPECT_EQ(funcMap->count(a), 1u) << a;
    for (const auto& [b, flag] : set) {
      // Being listed is not enough: the flag stored with the follower must be true as well.
      EXPECT_TRUE(flag) << a << " -> " << b;
      EXPECT_EQ(funcMap->count(b), 1u) << b;
      got[a].insert(b);
    }
  }
  EXPECT_EQ(got, want);
}

// The claim the table makes: for a -> b, b leaves any output of a unchanged.
TEST(RedundantFuncs, EachFollowerLeavesTheOutputUnchanged) {
  std::vector<std::vector<Value>> inputs;
  for (const std::string& s : testing::markupTexts()) inputs.push_back(args(s));
  // Values of every kind, typed strings and several values at once.
  inputs.push_back(args(HTML("<b>x</b>&amp;")));
  // A typed string matters for the first escaper, which may treat it differently from plain text.
  // Its output is then passed on as plain text, without the mark.
  inputs.push_back(args(JSStr("a\\\"'<")));
  inputs.push_back(args(CSS("a;b'c")));
  inputs.push_back(args(URL("http://x/?a=<b>&c='d'")));
  inputs.push_back(args("a&b", 1, true, Value()));
  inputs.push_back(args(-1.5, "</script>"));
  // An empty argument list, which is not the same input as one empty text.
  inputs.push_back({});

  for (const auto& [a, followers] : *redundantFuncs) {
    const escaperFunc first = funcMap->at(a);
    for (const auto& [b, _] : followers) {
      const escaperFunc then = funcMap->at(b);
      for (const std::vector<Value>& in : inputs) {
        const std::string out = first(in).str();
        const std::vector<Value> again = args(out);
        // For example, jsStrEscaper writes < as \x3c, which has no character left for attrEscaper
        // to change. Likewise urlNormalizer must keep the %3C that urlEscaper wrote and not encode
        // its percent sign again.
        EXPECT_EQ(then(again), out) << a << " then " << b << " on " << ::testing::PrintToString(out);
      }
    }
  }
}

}  // namespace
}  // namespace tarn::strip
