/*
 * Checks the CSS helpers against tables of inputs and expected outputs. Decoding turns backslash
 * escapes into characters and cssEscaper goes the other way, while cssValueFilter decodes before
 * it judges, so an escape cannot hide a refused word. The escaper and the filter take a list of
 * values, built here by args, and return a Text that may borrow from its input, which therefore
 * has to outlive the result.
 */
#include "tools/strip/css.h"

#include <gtest/gtest.h>

#include "tools/strip/args.h"
#include "tools/strip/fault.h"

namespace tarn::strip {
namespace {

using testing::args;
using namespace std::string_literals;

struct textCase {
  std::string in;
  std::string want;
};

// An escape takes up to six hex digits but stops before its value would pass U+10FFFF: \110000 is
// read as \11000 followed by a plain 0, and \FFFFFF as \FFFFF followed by F. Surrogates such as
// \D800 become U+FFFD. A backslash with nothing after it is dropped.
TEST(DecodeCSS, DecodesEscapes) {
  const textCase cases[] = {
      {R"(\41 B)", "AB"},
      {R"(\41  B)", "A B"},  // only one blank belongs to the escape
      {"\\41\r\nB", "AB"},   // CR LF is one white-space character
      {"\\41\rB", "AB"},
      {"\\41\tB", "AB"},
      {R"(\A B)", "\nB"},
      {R"(\000041)", "A"},
      {R"(\0000410)", "A0"},  // six digits at most
      {R"(\110000)", "\U00011000" "0"},
      {R"(\FFFFFF)", "\U000FFFFF" "F"},
      {R"(\D800)", "\ufffd"},
      {R"(\DFFF!)", "\ufffd!"},
      {R"(\0)", "\0"s},
      {R"(a\"b)", "a\"b"},
      {R"(a\\b)", R"(a\b)"},
      {"abc\\", "abc"},
      {"\\é", "é"},
      {"\\\n", "\n"},
      {"\\\xff", "\xff"},  // an undecodable byte is taken as it is
      {"x\\", "x"},
      {"\\", ""},
      {R"(\66\6f\6f)", "foo"},
      {R"(\10FFFF)", "\U0010FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeCSS(c.in), c.want) << c.in;
}

// Comparing data pointers, not just contents, proves that no copy was made.
TEST(DecodeCSS, WithoutABackslashTheInputComesBack) {
  const std::string in(64, 'a');
  Text out = decodeCSS(in);
  EXPECT_FALSE(out.owns());
  EXPECT_EQ(out.view().data(), in.data());
}

// The fault message quotes the whole input with its newline escaped, not just the offending digit.
TEST(HexDecode, DigitsAndTheFaultOnANonDigit) {
  EXPECT_EQ(hexDecode("0"), 0);
  EXPECT_EQ(hexDecode("aF9"), 0xAF9);
  EXPECT_EQ(hexDecode("10FFFF"), 0x10FFFF);
  try {
    hexDecode("1g\n");
    // Without this line the test would pass silently if hexDecode returned instead of throwing.
    ADD_FAILURE() << "no fault";
  } catch (const internalFault& f) {
    EXPECT_STREQ(f.what(), R"(Bad hex digit in "1g\n")");
  }
}

// The bounds sit on both sides of the gaps: U+D7FF and U+E000 are name characters, the surrogates
// between them are not, and neither is U+FFFE. skipCSSSpace removes one white-space character at
// most, counting CR LF as one, so two CRs lose only the first.
TEST(CSSPredicates, Classes) {
  for (unsigned char b : "\t\n\f\r "s) EXPECT_TRUE(isCSSSpace(b)) << int(b);
  EXPECT_FALSE(isCSSSpace('\v'));
  EXPECT_FALSE(isCSSSpace('\0'));
  for (unsigned char b : "09afAF"s) EXPECT_TRUE(isHex(b));
  for (unsigned char b : "gG/:@`\xff"s) EXPECT_FALSE(isHex(b));
  for (char32_t r : {U'a', U'Z', U'5', U'-', U'_', char32_t{0x80}, char32_t{0xD7FF}, char32_t{0xE000},
                     char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    EXPECT_TRUE(isCSSNmchar(r)) << static_cast<unsigned>(r);
  }
  for (char32_t r : {U' ', U'(', U'.', char32_t{0x7F}, char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0xFFFE},
                     char32_t{0x110000}}) {
    EXPECT_FALSE(isCSSNmchar(r)) << static_cast<unsigned>(r);
  }
  EXPECT_EQ(skipCSSSpace(" x"), "x");
  EXPECT_EQ(skipCSSSpace("\r\nx"), "x");
  EXPECT_EQ(skipCSSSpace("\r\rx"), "\rx");
  EXPECT_EQ(skipCSSSpace("\vx"), "\vx");
  EXPECT_EQ(skipCSSSpace("  x"), " x");
  EXPECT_EQ(skipCSSSpace(""), "");
}

// The keyword matches in any case, but only if no name character stands right before it: ")url"
// ends with the keyword, "-url" is a longer name.
TEST(EndsWithCSSKeyword, Url) {
  const std::pair<std::string, bool> cases[] = {
      {"url", true},     {"URL", true},      {"Url", true},   {"a url", true},   {")url", true},
      {"xurl", false},   {"-url", false},    {"_url", false}, {"éurl", false},   {"ur", false},
      {"url ", false},   {"", false},        {"\xffurl", false},  // U+FFFD is a name character
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(endsWithCSSKeyword(in, "url"), want) << in;
}

// A blank follows an escape only where the next character could be read as part of it, or where
// the text ends. In "a'b" the b is a hex digit, so the result is \27 and a blank before it; in
// "a'z" none is needed. "x; y" gets two blanks, because a decoder swallows the first and the
// second is the original one.
TEST(CSSEscaper, Escapes) {
  const textCase cases[] = {
      {"a'b", R"(a\27 b)"},
      {"a'z", R"(a\27z)"},
      {"'", R"(\27 )"},
      {"\"1", R"(\22 1)"},
      {R"(a\b)", R"(a\\b)"},
      {R"(\1)", R"(\\1)"},  // no blank after the doubled backslash
      {"x;y", R"(x\3by)"},
      {"x; y", "x\\3b  y"},
      {"10px", "10px"},
      {"é", "é"},
      {"", ""},
      {"\0\t\n\f\r"s, R"(\0 \9 \a \c \d )"},
      {"&()+/:<>{}", R"(\26\28\29\2b\2f\3a\3c\3e\7b\7d )"},
      {"*@[]!`\v\x01\xff", "*@[]!`\v\x01\xff"},
      {"</style>", R"(\3c\2fstyle\3e )"},
  };
  for (const auto& c : cases) EXPECT_EQ(cssEscaper(args(c.in)), c.want) << c.in;
}

// Being typed as CSS does not exempt a value here, unlike in cssValueFilter.
TEST(CSSEscaper, TypedCSSIsEscapedToo) { EXPECT_EQ(cssEscaper(args(CSS("a;x"))), R"(a\3bx)"); }

TEST(CSSEscaper, NothingToEscapeBorrowsTheArgument) {
  const std::vector<Value> in = args(std::string(100, 'a'));
  Text out = cssEscaper(in);
  EXPECT_FALSE(out.owns());
  EXPECT_EQ(out.view().data(), in[0].Text().data());
}

// Forbidden words are found even when split up: "Ex pression", "e-x-p-r-e-s-s-i-o-n" and "moz", é,
// "Binding" are all refused, while the incomplete "expressio" passes. A single hyphen is fine but
// two in a row are not, even when written as \2d\2d. The literal is split before "Binding" because
// B would otherwise be read as another digit of the \x escape.
TEST(CSSValueFilter, PassesHarmlessValuesAndRefusesTheRest) {
  const textCase cases[] = {
      {"10px", "10px"},
      {"#fff", "#fff"},
      {"red !important", "red !important"},
      {"-x", "-x"},
      {"a-b", "a-b"},
      {"", ""},
      {"0 0 1px rgba", "0 0 1px rgba"},
      {"é", "é"},
      {R"(\3c b)", "<b"},  // the decoded text comes back
      {"a;b", "ZgotmplZ"},
      {"url(x)", "ZgotmplZ"},
      {"x/y", "ZgotmplZ"},
      {"-moz-binding", "ZgotmplZ"},
      {"Ex pression", "ZgotmplZ"},
      {"expressions", "ZgotmplZ"},
      {"xexpression", "ZgotmplZ"},
      {"e-x-p-r-e-s-s-i-o-n", "ZgotmplZ"},
      {"moz\xc3\xa9" "Binding", "ZgotmplZ"},
      {"x--y", "ZgotmplZ"},
      {R"(e\78 pression)", "ZgotmplZ"},
      {R"(\22)", "ZgotmplZ"},
      {R"(\0)", "ZgotmplZ"},
      {R"(\2d\2d)", "ZgotmplZ"},
      {"a\\", "a"},
      {"\"", "ZgotmplZ"},
      {"'", "ZgotmplZ"},
      {"@import", "ZgotmplZ"},
      {"[x]", "ZgotmplZ"},
      {"`", "ZgotmplZ"},
      {"{", "ZgotmplZ"},
      {"}", "ZgotmplZ"},
      {"expressio", "expressio"},
      {"mozbindin", "mozbindin"},
  };
  for (const auto& c : cases) EXPECT_EQ(cssValueFilter(args(c.in)), c.want) << c.in;
}

// Only the CSS type is exempt; a value typed as HTML is judged like plain text.
TEST(CSSValueFilter, TypedCSSPassesUnchecked) {
  EXPECT_EQ(cssValueFilter(args(CSS("a;b"))), "a;b");
  EXPECT_EQ(cssValueFilter(args(HTML("a;b"))), "ZgotmplZ");
}

}  // namespace
}  // namespace tarn::strip
