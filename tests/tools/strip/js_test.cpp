/*
 * Checks the escapers that write values into JavaScript: inside a string literal, inside a regexp
 * literal and as a whole expression. Each takes a list of values. The type of a sole value can
 * change its treatment, so JS passes through jsValEscaper as it is and JSStr keeps its backslashes
 * in jsStrEscaper, while several values are first joined into one text. Values that cannot be
 * encoded still give an expression, null behind a comment.
 */
#include "tools/strip/js.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/strip/args.h"

namespace tarn::strip {
namespace {

using testing::args;
using namespace std::string_literals;

struct textCase {
  std::string in;
  std::string want;
};

TEST(ReplacementTables, Lengths) {
  // Each length is one more than the code of the highest ASCII character the table replaces: 92
  // for the backslash, 62 for > and 125 for }.
  EXPECT_EQ(jsStrReplacementTable.size(), 93u);
  EXPECT_EQ(jsStrNormReplacementTable.size(), 63u);
  EXPECT_EQ(jsRegexpReplacementTable.size(), 126u);
}

TEST(Replace, NothingToReplaceGivesTheInputItself) {
  const std::string in = "plain text é \xff with nothing to replace, long enough to be on the heap";
  Text out = replace(in, jsStrReplacementTable);
  // The result borrows the input's bytes when nothing changes, so the input has to outlive it. The
  // undecodable byte \xff must not count as a change either.
  EXPECT_FALSE(out.owns());
  EXPECT_EQ(out.view().data(), in.data());
}

TEST(JSStrEscaper, Escapes) {
  const textCase cases[] = {
      {"\"", R"(\x22)"},
      {"</script>", R"(\x3c\/script\x3e)"},
      {"it's", R"(it\x27s)"},
      {R"(a\n)", R"(a\\n)"},
      {"\n", R"(\n)"},
      {"\u2028x\u2029", R"(\u2028x\u2029)"},
      {"\x01é", "\x01é"},
      {"\0\t\v\f\r&+"s, R"(\0\t\x0b\f\r\x26\x2b)"},
      {"a=b!c:d`e", "a=b!c:d`e"},
      {"\xff\xe2\x80", "\xff\xe2\x80"},  // undecodable bytes are kept
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsStrEscaper(args(c.in)), c.want) << c.in;
}

TEST(JSStrEscaper, JSStrKeepsItsBackslashes) {
  EXPECT_EQ(jsStrEscaper(args(JSStr(R"(a\n)"))), R"(a\n)");
  EXPECT_EQ(jsStrEscaper(args(JSStr(R"(\"'</)"))), R"(\\x22\x27\x3c\/)");
  // Only a sole JSStr keeps the mark.
  EXPECT_EQ(jsStrEscaper(args(JSStr(R"(\)"), JSStr("x"))), R"(\\x)");
}

TEST(JSRegexpEscaper, Escapes) {
  // An empty pattern becomes (?:) because two slashes with nothing between them would start a line
  // comment instead of a regexp.
  const textCase cases[] = {
      {"a.b*", R"(a\.b\*)"},
      {"$5", R"(\$5)"},
      {"1+1", R"(1\x2b1)"},
      {"", "(?:)"},
      {"()-?[]^{|}", R"(\(\)\-\?\[\]\^\{\|\})"},
      {"/\\", R"(\/\\)"},
      {"=!:;,@#%`~", "=!:;,@#%`~"},
      {"\u2028", R"(\u2028)"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsRegexpEscaper(args(c.in)), c.want) << c.in;
  // The JSStr mark has no effect here: the backslash of \d is doubled like that of a plain text.
  EXPECT_EQ(jsRegexpEscaper(args(JSStr(R"(\d+)"))), R"(\\d\x2b)");
  EXPECT_EQ(jsRegexpEscaper(std::vector<Value>{}), "(?:)");
}

TEST(JSValEscaper, OneValue) {
  const Type* point = types::Named("test.Point", Kind::Record);
  struct valCase {
    const char* name;
    Value in;
    std::string want;
  };
  // Numbers, true and null get a space on both sides, since they could otherwise fuse with a
  // neighbouring word: return followed directly by 42 would read as return42. Texts, lists and
  // maps begin and end with punctuation and need none, so [true] stays unpadded.
  const valCase cases[] = {
      {"integer", Value(42), " 42 "},
      {"negative", Value(-1), " -1 "},
      {"true", Value(true), " true "},
      {"absent", Value(), " null "},
      {"empty reference", Value::EmptyRef(types::Int()), " null "},
      {"text", Value("x"), R"("x")"},
      {"script end", Value("</script>"), R"("\u003c/script\u003e")"},
      {"list", Value::OfList({Value(1), Value(2)}), "[1,2]"},
      {"map", Value::OfMap({{Value("b"), Value(1)}, {Value("a"), Value(2)}}), R"({"a":2,"b":1})"},
      {"JS", JS("x+1"), "x+1"},
      {"JS behind a reference", Value::Ref(JS("f()")), "f()"},
      {"JSStr", JSStr("a\\\"b"), "\"a\\\"b\""},
      {"CSS", CSS("a<b"), R"("a\u003cb")"},
      {"HTML", HTML("a<b"), R"("a\u003cb")"},
      {"own JSON", testing::ownJSON("{}"), "{}"},
      {"own JSON compacted", testing::ownJSON(" { \"a\" : [ 1 , 2.50 ] } "), R"({"a":[1,2.50]})"},
      {"own JSON made HTML-safe", testing::ownJSON(R"(["<\"&>", "\u2028"])"),
       R"(["\u003c\"\u0026\u003e","\u2028"])"},
      {"own JSON starting with a letter", testing::ownJSON("true"), " true "},
      {"own text form", testing::stringer("hi"), R"("hi")"},
      {"error without text form", Value::OfError("no"), "{}"},
      {"record", Value::OfRecord(point, {{"X", Value(1), true}, {"y", Value(2), false}}), R"({"X":1})"},
      {"separator in a text", Value("a\u2028b"), R"("a\u2028b")"},
      {"ends in a letter", Value::OfList({Value(true)}), "[true]"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsValEscaper(std::vector<Value>{c.in}), c.want) << c.name;
}

TEST(JSValEscaper, OwnJSONWinsOverOwnTextForm) {
  static const Type both{"test.Both", Kind::Record, nullptr, [](const Value&) { return std::string("text"); }, {},
                         [](const Value&) { return JSONText{"[0]", {}}; }};
  // The type offers both a text form and a JSON form; the list [0] shows that the JSON form was
  // asked, as the text form would give a quoted string.
  EXPECT_EQ(jsValEscaper(args(Value::OfCustom(&both))), "[0]");
}

TEST(JSValEscaper, NoValueOrManyAreFormattedFirst) {
  EXPECT_EQ(jsValEscaper(std::vector<Value>{}), R"("")");
  // Joining puts a space between 1 and 2 but none next to a text, so "a" and an absent value
  // become a<nil> before quoting. References are followed first, which is why a reference to 1
  // prints as 1.
  EXPECT_EQ(jsValEscaper(args(1, 2)), R"("1 2")");
  EXPECT_EQ(jsValEscaper(std::vector<Value>{Value("a"), Value()}), R"("a\u003cnil\u003e")");
  EXPECT_EQ(jsValEscaper(args(Value::Ref(Value(1)), "<")), R"("1\u003c")");
  // The caller's list is left alone.
  std::vector<Value> list{Value::Ref(Value(1)), Value(2)};
  // The result is dropped on purpose: the call is made for its effect on the list, whose first
  // element must still be a reference afterwards.
  jsValEscaper(list);
  EXPECT_TRUE(list[0].IsReference());
}

TEST(JSValEscaper, ValuesWithoutAJSONFormGiveACommentAndNull) {
  testing::selfReference loop;
  // The cell holds a list whose one element refers back to the cell, so following it never ends.
  // Clearing the cell after the loop opens the ring again.
  auto cell = std::make_shared<Value>();
  *cell = Value::OfList({Value::Ref(types::List(), cell)});
  struct failCase {
    const char* name;
    Value in;
  };
  const failCase cases[] = {
      {"function", Value::OfFunction()},
      {"queue", Value::OfQueue()},
      {"complex", Value::OfComplex(types::Complex128(), {1, 2})},
      {"NaN", Value(std::nan(""))},
      {"infinity", Value(-HUGE_VAL)},
      {"reference loop", loop.ref},
      {"list holding itself", Value::Ref(types::List(), cell)},
      {"invalid own JSON", testing::ownJSON("{")},
      {"empty own JSON", testing::ownJSON("")},
      {"own JSON with trailing text", testing::ownJSON("1 2")},
      {"own JSON failing", testing::ownJSON("!no */ way")},
      {"function in a list", Value::OfList({Value(1), Value::OfFunction()})},
  };
  for (const auto& c : cases) {
    const std::string got = jsValEscaper(std::vector<Value>{c.in}).str();
    EXPECT_TRUE(got.starts_with(" /* ")) << c.name << ": " << got;
    EXPECT_TRUE(got.ends_with(" */null ")) << c.name << ": " << got;
    EXPECT_EQ(got.find("*/"), got.size() - 7) << c.name << ": " << got;  // no early end of the comment
  }
  *cell = Value();
  // The comment carries the encoder's message.
  EXPECT_EQ(jsValEscaper(std::vector<Value>{Value::OfRawAddress(8)}).str(),
            " /* JSON: unsupported type raw address */null ");
}

}  // namespace
}  // namespace tarn::strip
