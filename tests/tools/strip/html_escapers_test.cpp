/*
 * Checks the escapers that put values into HTML text, RCDATA, quoted and unquoted attributes,
 * attribute names and comments. The lower layer comes first: the replacement tables, indexed by
 * code point, and htmlReplacer, which walks a text and looks characters up in one of them. The
 * escapers are then tested with plain and typed values, since the type decides whether markup is
 * kept, stripped or escaped. The last test runs a shared set of texts through them and checks for
 * bytes that would break out of the place the output is meant for.
 */
#include "tools/strip/html.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/strip/args.h"
#include "tools/strip/markup_texts.h"

namespace tarn::strip {
namespace {

using testing::args;
using namespace std::string_literals;

// These are std::string so that the tables below can join them with +.
const std::string fdd0 = "\xef\xb7\x90";    // U+FDD0, a non-character
const std::string fffe = "\xef\xbf\xbe";    // U+FFFE, a non-character
const std::string fffd = "\xef\xbf\xbd";    // U+FFFD
const std::string fdcf = "\xef\xb7\x8f";    // U+FDCF, just below the range

// A table reaches just past the highest character it replaces: '>' is 62, giving 63 entries, and
// '`' is 96, giving 97.
TEST(HTMLReplacementTables, EntriesAndLengths) {
  EXPECT_EQ(htmlReplacementTable.size(), 63u);
  EXPECT_EQ(htmlNormReplacementTable.size(), 63u);
  EXPECT_EQ(htmlNospaceReplacementTable.size(), 97u);
  EXPECT_EQ(htmlNospaceNormReplacementTable.size(), 97u);
  // Every character each table replaces, and with what; all other entries empty.
  const std::map<char32_t, std::string> html{{0, fffd},        {'"', "&#34;"}, {'&', "&amp;"}, {'\'', "&#39;"},
                                             {'+', "&#43;"},   {'<', "&lt;"},  {'>', "&gt;"}};
  std::map<char32_t, std::string> norm = html;
  // The Norm tables leave '&' alone, so that references already in the text are not escaped a
  // second time.
  norm.erase('&');
  std::map<char32_t, std::string> nospace = html;
  // Where spaces matter, NUL becomes a reference to U+FFFD; the other tables insert the character
  // itself.
  nospace[0] = "&#xfffd;";
  for (auto [c, e] : std::map<char32_t, std::string>{{'\t', "&#9;"}, {'\n', "&#10;"}, {'\v', "&#11;"},
                                                     {'\f', "&#12;"}, {'\r', "&#13;"}, {' ', "&#32;"},
                                                     {'=', "&#61;"},  {'`', "&#96;"}}) {
    nospace[c] = e;
  }
  std::map<char32_t, std::string> nospaceNorm = nospace;
  nospaceNorm.erase('&');
  const std::pair<replacementTable, const std::map<char32_t, std::string>*> tables[] = {
      {htmlReplacementTable, &html},
      {htmlNormReplacementTable, &norm},
      {htmlNospaceReplacementTable, &nospace},
      {htmlNospaceNormReplacementTable, &nospaceNorm},
  };
  for (const auto& [table, want] : tables) {
    // Going through each index, not just the expected keys, also catches an entry that should be
    // empty.
    for (char32_t c = 0; c < table.size(); ++c) {
      const auto it = want->find(c);
      EXPECT_EQ(table[c], it == want->end() ? "" : it->second) << "code point " << static_cast<unsigned>(c);
    }
  }
}

// With badRunes true, non-characters and invalid bytes pass through; with false they become
// references, and so does U+FFFD itself. The cut-off sequence \xe2\x80 gives two references, one
// for each byte. U+FDCF and U+FDF0 lie just outside the non-character range and stay. The literals
// are split after \xff because the b and c that follow would be read as further hex digits.
TEST(HTMLReplacer, ReplacesAndReferencesNonCharacters) {
  const struct {
    std::string in;
    bool badRunes;
    std::string want;
  } cases[] = {
      {"a<b>&c", true, "a&lt;b&gt;&amp;c"},
      {"\0"s, true, fffd},
      {"x" + fdd0 + fffe, true, "x" + fdd0 + fffe},
      {"x" + fdd0 + fffe, false, "x&#xfdd0;&#xfffe;"},
      {fdcf + "\xef\xb7\xaf\xef\xb7\xb0", false, fdcf + "&#xfdef;\xef\xb7\xb0"},
      {fffd, false, "&#xfffd;"},
      {"a\xff" "bc", false, "a&#xfffd;bc"},
      {"a\xff" "bc", true, "a\xff" "bc"},
      {"\xe2\x80", false, "&#xfffd;&#xfffd;"},
      {"é😀", false, "é😀"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlReplacer(Text(c.in), htmlReplacementTable, c.badRunes), c.want)
        << ::testing::PrintToString(c.in) << " badRunes=" << c.badRunes;
  }
}

// The é makes the replacer get past a non-ASCII character without starting a copy.
TEST(HTMLReplacer, NothingReplacedHandsTheInputBack) {
  const std::string in = "nothing to replace here, not even é";
  const Text out = htmlReplacer(Text(in), htmlNormReplacementTable, false);
  EXPECT_EQ(out.view().data(), in.data());
}

// The first three escapers agree on plain text. The one for unquoted values also replaces white
// space, '=' and '`', any of which could end or upset a value without quotes, and it references
// non-characters and invalid bytes.
TEST(HTMLEscapers, PlainValues) {
  const struct {
    std::string in;
    std::string html, rcdata, attr, nospace;
  } cases[] = {
      {"O'Neil & Sons", "O&#39;Neil &amp; Sons", "O&#39;Neil &amp; Sons", "O&#39;Neil &amp; Sons",
       "O&#39;Neil&#32;&amp;&#32;Sons"},
      {"<i>+1</i>", "&lt;i&gt;&#43;1&lt;/i&gt;", "&lt;i&gt;&#43;1&lt;/i&gt;", "&lt;i&gt;&#43;1&lt;/i&gt;",
       "&lt;i&gt;&#43;1&lt;/i&gt;"},
      {"a b=c", "a b=c", "a b=c", "a b=c", "a&#32;b&#61;c"},
      {"x" + fdd0, "x" + fdd0, "x" + fdd0, "x" + fdd0, "x&#xfdd0;"},
      {"\0"s, fffd, fffd, fffd, "&#xfffd;"},
      {"a\xff" "bc", "a\xff" "bc", "a\xff" "bc", "a\xff" "bc", "a&#xfffd;bc"},
      {"`\t\v", "`\t\v", "`\t\v", "`\t\v", "&#96;&#9;&#11;"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::vector<Value> a = args(c.in);
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(htmlEscaper(a), c.html);
    EXPECT_EQ(rcdataEscaper(a), c.rcdata);
    EXPECT_EQ(attrEscaper(a), c.attr);
    EXPECT_EQ(htmlNospaceEscaper(a), c.nospace);
  }
}

// The same markup is treated according to its destination. HTML text keeps it, RCDATA escapes the
// tags but leaves &amp; as it is, and both attribute escapers strip the tags first. Nothing turns
// &amp; into &amp;amp;.
TEST(HTMLEscapers, ValuesOfKindHTMLAreMarkup) {
  const std::vector<Value> a = args(HTML("<b>x</b> &amp; y"));
  EXPECT_EQ(htmlEscaper(a), "<b>x</b> &amp; y");
  EXPECT_EQ(rcdataEscaper(a), "&lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ(attrEscaper(a), "x &amp; y");
  EXPECT_EQ(htmlNospaceEscaper(a), "x&#32;&amp;&#32;y");
  // The tags are gone, but what stays is still escaped.
  const std::vector<Value> quoted = args(HTML("<p title=\"a\">it's</p>"));
  EXPECT_EQ(attrEscaper(quoted), "it&#39;s");
  // Only a sole value keeps its kind.
  EXPECT_EQ(htmlEscaper(args(HTML("<b>"), HTML("<i>"))), "&lt;b&gt;&lt;i&gt;");
  // Other kinds are plain text to these escapers.
  EXPECT_EQ(htmlEscaper(args(HTMLAttr("a&b"))), "a&amp;b");
  EXPECT_EQ(attrEscaper(args(JS("<b>"))), "&lt;b&gt;");
}

// Equal pointers mean that the result still refers to the text held by the argument, which must
// therefore stay alive as long as the result is used.
TEST(HTMLEscapers, UnchangedValuesAreNotCopied) {
  const std::vector<Value> plain = args("a perfectly ordinary sentence, nothing to escape");
  const std::vector<Value> html = args(HTML("<b>markup</b> that stays"));
  EXPECT_EQ(htmlEscaper(plain).view().data(), plain[0].Text().data());
  EXPECT_EQ(htmlEscaper(html).view().data(), html[0].Text().data());
  EXPECT_EQ(attrEscaper(plain).view().data(), plain[0].Text().data());
  EXPECT_EQ(rcdataEscaper(plain).view().data(), plain[0].Text().data());
}

// Names are lower-cased before they are judged, so "ONload" is refused like "onclick". Apart from
// names with a special meaning, anything but ASCII letters and digits is refused, and so is the
// empty name. Only HTMLAttr gets through unchecked, blanks included; several values are joined
// first, "x" and 1 giving "x1".
TEST(HTMLNameFilter, AcceptsOnlyHarmlessNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Title", "title"},
      {"x1", "x1"},
      {"ID", "id"},
      {"\u0130D", "id"},  // lower-cased by character
      {"", "ZgotmplZ"},
      {"onclick", "ZgotmplZ"},
      {"ONload", "ZgotmplZ"},
      {"href", "ZgotmplZ"},
      {"style", "ZgotmplZ"},
      {"type", "ZgotmplZ"},
      {"srcdoc", "ZgotmplZ"},
      {"srcfoo", "ZgotmplZ"},
      {"myurl", "ZgotmplZ"},
      {"data-x", "ZgotmplZ"},
      {"x y", "ZgotmplZ"},
      {"été", "ZgotmplZ"},
      {"a=b", "ZgotmplZ"},
      {"a\xff", "ZgotmplZ"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(htmlNameFilter(args(in)), want) << in;
  EXPECT_EQ(htmlNameFilter(args(HTMLAttr("a b"))), "a b");
  EXPECT_EQ(htmlNameFilter(args(HTML("title"))), "title");
  EXPECT_EQ(htmlNameFilter(args("x", 1)), "x1");
}

// Nothing of the arguments reaches the output, whatever their number or type.
TEST(CommentEscaper, AlwaysEmpty) {
  EXPECT_EQ(commentEscaper(args("-->")), "");
  EXPECT_EQ(commentEscaper(args(HTML("<!-- x -->"), 1, true)), "");
  EXPECT_EQ(commentEscaper({}), "");
}

// Each escaper's output can stand where it is meant to without ending it.
TEST(HTMLEscapers, OutputsHoldNoBytesThatCouldEndTheirPlace) {
  for (const std::string& in : testing::markupTexts()) {
    const std::vector<Value> a = args(in);
    SCOPED_TRACE(::testing::PrintToString(in));
    for (const Text& out : {htmlEscaper(a), rcdataEscaper(a), attrEscaper(a)}) {
      // The s suffix matters: as a plain C string the set would end before its NUL, and NUL would
      // go unchecked.
      EXPECT_EQ(out.view().find_first_of("<>\"'+\0"s), std::string_view::npos);
    }
    // Made into a string of its own, because the temporary Text is gone after this statement.
    const std::string nospace = htmlNospaceEscaper(a).str();
    EXPECT_EQ(nospace.find_first_of("<>\"'+= \t\n\v\f\r`\0"s), std::string::npos);
    EXPECT_EQ(nospace.find(fdd0), std::string::npos);
    const std::string name = htmlNameFilter(a).str();
    // The refusal word contains capital letters, so it cannot be mistaken for an accepted name.
    EXPECT_TRUE(name == "ZgotmplZ" || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") ==
                                          std::string::npos);
  }
}

}  // namespace
}  // namespace tarn::strip
