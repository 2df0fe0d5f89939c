/*
 * Checks the text formatting used for messages and for joining values: quoting, printf-like
 * placeholders, and the default form of a value. The %q placeholder yields the same kind of
 * literal as quote, and values that do not fit their placeholder are described in the output with
 * the same default form that formatList and appendDefaultForm give. Expected strings are written
 * out in full, since blanks, signs and escapes are the point.
 */
#include "tools/strip/format.h"

#include <gtest/gtest.h>

#include "tools/strip/args.h"

namespace tarn::strip {
namespace {

using testing::args;

struct quoteCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(Quote, WritesADoubleQuotedLiteral) {
  const quoteCase cases[] = {
      {"ascii", "abc xyz", R"("abc xyz")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"invalid bytes", "a\xff\xc3(b\xed\xa0\x80", R"("a\xff\xc3(b\xed\xa0\x80")"},
      {"cut-off sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"printable non-ascii", "é€😀ǅ\u0301", "\"é€😀ǅ\u0301\""},
      {"replacement character itself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"non-printable below U+10000", "\u00a0\u2028\u200b\ufeff", R"("\u00a0\u2028\u200b\ufeff")"},
      {"non-printable above U+FFFF", "\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"private use and unassigned", "\ue000\u0378", R"("\ue000\u0378")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.name;
}

// %x writes a negative number as a sign and its magnitude, -255 as -ff, and a text as the hex of
// its bytes, "hi" as 6869. The precision in %.32q limits the characters before quoting: of the 40
// in forty, 32 remain, ending in v, and the quotes come on top.
TEST(Formatf, Placeholders) {
  struct formatCase {
    const char* format;
    std::vector<Value> args;
    std::string want;
  };
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const formatCase cases[] = {
      {"%s and %s", args("a<b", 7), "a<b and 7"},
      {"%d|%d|%d", args(0, -42, 18446744073709551615ull), "0|-42|18446744073709551615"},
      {"%x|%x|%x|%x", args(255, 0, -255, 4096u), "ff|0|-ff|1000"},
      {"%x", args("hi"), "6869"},
      {"%q", args("it's \"x\"\n"), R"("it's \"x\"\n")"},
      {"%.32q", args(forty), "\"0123456789abcdefghijklmnopqrstuv\""},
      {"%.32q", args("short"), R"("short")"},
      // The cut counts characters, an invalid byte as one, never splitting one.
      {"%.3q", args("é\xffxyz"), R"("é\xffx")"},
      {"%.2s|", args("abc"), "ab|"},
      {"100%%", args(), "100%"},
      {"%q in attribute name: %.32q", args("\"", "a\"b"), R"("\"" in attribute name: "a\"b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatf(c.format, c.args), c.want) << c.format;
}

// A mismatch is not an error but shows up in the result as the verb, the type name and the value.
// Surplus arguments are appended at the end, and missing ones are marked where they were wanted.
TEST(Formatf, MisfitsShowInTheMessage) {
  EXPECT_EQ(formatf("%d", args("x")), "%!d(string=x)");
  EXPECT_EQ(formatf("%x", args(true)), "%!x(bool=true)");
  EXPECT_EQ(formatf("%d %s", args(1)), "1 %!s(MISSING)");
  EXPECT_EQ(formatf("%s", args("a", 2)), "a%!(EXTRA int=2)");
  EXPECT_EQ(formatf("%z", args(1)), "%!z(int=1)");
  EXPECT_EQ(formatf("end%", args()), "end%!(NOVERB)");
  EXPECT_EQ(formatf("%d", std::vector<Value>{Value()}), "%!d(<nil>)");
  EXPECT_EQ(formatf("%d", std::vector<Value>{Value::OfList({Value(1)})}), "%!d(list=[1])");
  EXPECT_EQ(formatf("%d", std::vector<Value>{Value::OfBytes("hi")}), "%!d(byte string=[104 105])");
}

// In "a", 1, 2, "b" only the pair 1, 2 has no text on either side, hence "a1 2b". What counts is
// the kind: a named type of kind String is text and gets no blank.
TEST(FormatList, BlanksOnlyBetweenTwoNonTexts) {
  struct listCase {
    std::vector<Value> values;
    std::string want;
  };
  const listCase cases[] = {
      {args(), ""},
      {args(1, 2), "1 2"},
      {args("a", 1, 2, "b"), "a1 2b"},
      {std::vector<Value>{Value(1), Value()}, "1 <nil>"},
      {args(true, false), "true false"},
      {args("a", "b"), "ab"},
      {std::vector<Value>{Value::OfText(types::Named("mine", Kind::String), "x"), Value(1)}, "x1"},
      // A text form of its own does not make a value text.
      {std::vector<Value>{testing::stringer("s"), Value(1)}, "s 1"},
      {std::vector<Value>{Value::OfError("boom"), Value("!")}, "boom!"},
      {std::vector<Value>{Value::EmptyRef(types::Int()), Value::EmptyRef(types::Int())}, "<nil> <nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatList(c.values), c.want);
}

// Map entries come out sorted by key whatever order they were given in, which keeps the output
// stable. Records show field values without names, including a field whose flag is false. The
// float 0.1f prints as 0.1, not with the extra digits that widening it to double would bring out.
TEST(FormatList, DefaultFormsOfOtherKinds) {
  struct formCase {
    Value value;
    std::string want;
  };
  const Type* point = types::Named("point", Kind::Record);
  const formCase cases[] = {
      {Value(1.5), "1.5"},
      {Value(1e21), "1e+21"},
      {Value(0.1f), "0.1"},
      {Value::OfUint(types::Uint8(), 200), "200"},
      {Value::OfComplex(types::Complex128(), {1, -2}), "(1-2i)"},
      {Value::OfBytes("hi"), "[104 105]"},
      {Value::OfList({Value("a"), Value(1), Value()}), "[a 1 <nil>]"},
      {Value::OfMap({{Value("b"), Value(2)}, {Value("a"), Value(1)}}), "map[a:1 b:2]"},
      {Value::OfRecord(point, {{"X", Value(1), true}, {"y", Value("z"), false}}), "{1 z}"},
      {Value::OfFunction(), "(function)"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so that the comparison sees one form only.
    std::string out;
    appendDefaultForm(out, c.value);
    EXPECT_EQ(out, c.want);
  }
}

TEST(FormatList, DeepNestingIsCutShort) {
  Value v(1);
  // Each round wraps the previous value in one more list. Printed in full, the result would take
  // 2000 opening and 2000 closing brackets plus the 1, 4001 characters, so a size below 2000
  // proves that the depth is limited.
  for (int i = 0; i < 2000; ++i) v = Value::OfList({v});
  std::string out;
  appendDefaultForm(out, v);
  EXPECT_NE(out.find("..."), std::string::npos);
  EXPECT_LT(out.size(), 2000u);
}

}  // namespace
}  // namespace tarn::strip
