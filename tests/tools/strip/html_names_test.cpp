/*
 * Checks the name tables and the small scanners used to read HTML tags. The tables map states to
 * printable names, attribute names to content types and element names to element kinds; attrType
 * adds rules for names its table lacks. The scanners take a text and a start index and return the
 * index where they stopped, so that a caller can go on from there. Tables are tested for
 * completeness as well as content, so adding or removing an entry means changing the counts here
 * too.
 */
#include "tools/strip/html_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/strip/context.h"
#include "tools/strip/html_scan.h"

namespace tarn::strip {
namespace {

// Values past the last state, 24 being the first, still give a readable text instead of reading
// outside the table.
TEST(StateNames, NamesAndIllegalValues) {
  EXPECT_EQ(String(stateText), "stateText");
  EXPECT_EQ(String(stateCSSURL), "stateCSSURL");
  EXPECT_EQ(String(stateError), "stateError");
  EXPECT_EQ(String(static_cast<state>(24)), "illegal state 24");
  EXPECT_EQ(String(static_cast<state>(255)), "illegal state 255");
  // The table holds every state once, in order, so a name can be looked up.
  std::set<std::string_view> distinct(stateNames.begin(), stateNames.end());
  // A set drops duplicates, so the sizes agree only if no name occurs twice.
  EXPECT_EQ(distinct.size(), stateCount);
}

TEST(IsInTag, OnlyTheStatesOfTheTagItself) {
  // Goes through the whole range of states, so a newly added one counts as outside the tag until
  // it is listed here.
  for (std::size_t s = 0; s < stateCount; ++s) {
    const auto st = static_cast<state>(s);
    const bool want = st == stateTag || st == stateAttrName || st == stateAfterName ||
                      st == stateBeforeValue || st == stateAttr;
    EXPECT_EQ(isInTag(st), want) << String(st);
  }
}

// The attribute table, written the other way round: by kind.
TEST(AttrTypeMap, HoldsEveryNameWithItsKind) {
  // Grouping by kind makes a name under the wrong kind easy to spot, independently of the order in
  // the real table.
  const std::map<contentType, std::vector<std::string_view>> byKind{
      {contentTypePlain,
       {"accept", "alt", "autocomplete", "autofocus", "autoplay", "border", "checked", "class", "cols", "colspan",
        "contenteditable", "contextmenu", "controls", "coords", "datetime", "default", "dir", "dirname",
        "disabled", "draggable", "dropzone", "for", "formtarget", "headers", "height", "hidden", "high",
        "hreflang", "id", "ismap", "kind", "label", "lang", "list", "loop", "low", "max", "maxlength", "media",
        "mediagroup", "min", "multiple", "name", "open", "optimum", "placeholder", "preload", "pubdate",
        "radiogroup", "readonly", "required", "reversed", "rows", "rowspan", "scope", "scoped", "seamless",
        "selected", "shape", "size", "sizes", "span", "spellcheck", "srclang", "start", "step", "tabindex",
        "target", "title", "width", "wrap"}},
      {contentTypeCSS, {"style"}},
      {contentTypeHTML, {"srcdoc"}},
      {contentTypeURL,
       {"action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href", "icon",
        "longdesc", "manifest", "poster", "profile", "src", "usemap", "xmlns"}},
      {contentTypeUnsafe,
       {"accept-charset", "async", "challenge", "charset", "content", "crossorigin", "defer", "enctype", "form",
        "formenctype", "formmethod", "formnovalidate", "http-equiv", "keytype", "language", "method",
        "novalidate", "pattern", "rel", "sandbox", "type", "value"}},
  };
  // An assertion, not an expectation: the table is reached through a pointer that is dereferenced
  // below.
  ASSERT_NE(attrTypeMap, nullptr);
  std::size_t total = 0;
  for (const auto& [kind, names] : byKind) {
    for (std::string_view name : names) {
      const auto it = attrTypeMap->find(name);
      ASSERT_NE(it, attrTypeMap->end()) << name;
      EXPECT_EQ(it->second, kind) << name;
    }
    total += names.size();
  }
  EXPECT_EQ(total, 112u);
  // The loop shows that the listed names are present; the equal size shows that there are no
  // others.
  EXPECT_EQ(attrTypeMap->size(), 112u);
  // Left out of the table on purpose of the rules: attrType classifies it as a URL by the "src"
  // within it, as tested further down.
  EXPECT_EQ(attrTypeMap->count("srcset"), 0u);
}

TEST(ElementNameMap, TheFourRawTextElements) {
  ASSERT_NE(elementNameMap, nullptr);
  EXPECT_EQ(elementNameMap->size(), 4u);
  const std::pair<std::string_view, element> cases[] = {
      {"script", elementScript}, {"SCRIPT", elementScript}, {"Style", elementStyle},
      {"textarea", elementTextarea}, {"tItLe", elementTitle}, {"t\u0130tle", elementTitle},
      {"div", elementNone}, {"scripts", elementNone}, {"", elementNone},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(elementOf(name), want) << name;
}

// The prefix is removed before the name is looked up and the patterns are tried. "data-onx"
// becomes "onx" and starts with "on", so it is script. "a:b:onclick" becomes "b:onclick", which
// does not start with "on" and is plain. "xmlns:a" is decided by its prefix instead. An unknown
// name containing "src", "uri" or "url" is taken as a URL, wherever that part stands.
TEST(AttrType, ClassifiesByNameAndByPattern) {
  const std::pair<std::string_view, contentType> cases[] = {
      {"href", contentTypeURL},
      {"HREF", contentTypeURL},
      {"style", contentTypeCSS},
      {"srcdoc", contentTypeHTML},
      {"type", contentTypeUnsafe},
      {"title", contentTypePlain},
      // Unknown names: event handlers and URL-ish names.
      {"onclick", contentTypeJS},
      {"OnMouseOver", contentTypeJS},
      {"srcset", contentTypeURL},
      {"lowsrc", contentTypeURL},
      {"myuri", contentTypeURL},
      {"imgurl", contentTypeURL},
      {"foo", contentTypePlain},
      {"", contentTypePlain},
      // "data-" is looked through; a namespace prefix is dropped, but xmlns
      // declares a namespace by URL.
      {"data-src", contentTypeURL},
      {"data-onx", contentTypeJS},
      {"data-style", contentTypeCSS},
      {"data-", contentTypePlain},
      {"xlink:href", contentTypeURL},
      {"svg:style", contentTypeCSS},
      {"xmlns:a", contentTypeURL},
      {"xmlns", contentTypeURL},
      {"a:b:onclick", contentTypePlain},  // only the first prefix is dropped
      {"x:onload", contentTypeJS},
      {"data-x:href", contentTypePlain},  // after "data-" the colon is kept
      // Lower-casing is by character: U+0130 is a capital I.
      {"SRC\u0130", contentTypeURL},
      {"\u0130d", contentTypePlain},
      {"on\xff", contentTypeJS},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(attrType(name), want) << name;
}

// The result is an index into the whole text, not a count: starting at 1 in "  x " gives 2. If
// only white space is left it is the length, and a start at the very end is allowed.
TEST(EatWhiteSpace, StopsAtTheFirstOtherByte) {
  EXPECT_EQ(eatWhiteSpace(" \t\n\f\rx", 0), 5u);
  EXPECT_EQ(eatWhiteSpace("  x ", 1), 2u);
  EXPECT_EQ(eatWhiteSpace("\vx", 0), 0u);  // VT is not white space
  EXPECT_EQ(eatWhiteSpace("   ", 0), 3u);
  EXPECT_EQ(eatWhiteSpace("", 0), 0u);
  EXPECT_EQ(eatWhiteSpace("ab", 2), 2u);
}

TEST(AsciiClasses, LettersAndDigitsOnly) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(asciiAlpha(static_cast<unsigned char>(c)), alpha) << c;
    EXPECT_EQ(asciiAlphaNum(static_cast<unsigned char>(c)), alpha || (c >= '0' && c <= '9')) << c;
  }
}

// A name starts with a letter, and a '-' or ':' belongs to it only if a letter or digit follows:
// "x-y z" ends at 3, "x--y" already at 1. An end equal to the start means that there was no name.
// The element is looked up by the complete name, so "script-x" is not a script.
TEST(EatTagName, LettersDigitsAndSingleJoiners) {
  struct {
    std::string_view s;
    std::size_t i, end;
    element e;
  } cases[] = {
      {"<b>", 1, 2, elementNone},
      {"x-y z", 0, 3, elementNone},
      {"x:y", 0, 3, elementNone},
      {"x-", 0, 1, elementNone},
      {"x--y", 0, 1, elementNone},
      {"x-:y", 0, 1, elementNone},
      {"-y", 0, 0, elementNone},
      {"1a", 0, 0, elementNone},
      {"h1>", 0, 2, elementNone},
      {"a-1", 0, 3, elementNone},
      {"<ScRiPt>", 1, 7, elementScript},
      {"script-x", 0, 8, elementNone},
      {"textarea", 0, 8, elementTextarea},
      {"title\xc3", 0, 5, elementTitle},
      {"ab", 2, 2, elementNone},
  };
  for (const auto& c : cases) {
    const eatenTagName got = eatTagName(c.s, c.i);
    EXPECT_EQ(got.end, c.end) << c.s;
    EXPECT_EQ(got.element, c.e) << c.s;
  }
}

// The end is signed because -1 stands for an error. An empty name, as in "=x", is no error here;
// it just ends where it began.
TEST(EatAttrName, EndsAtSpaceEqualsOrTagEnd) {
  struct {
    std::string_view s;
    std::size_t i;
    std::ptrdiff_t end;
  } cases[] = {
      {"href=x", 0, 4}, {"a b", 0, 1}, {"a>", 0, 1}, {"a\tb", 0, 1}, {"=x", 0, 0},
      {"a\vb", 0, 3},  // VT belongs to the name
      {"\xc3\xa9t\xff", 0, 4}, {" ab", 1, 3}, {"", 0, 0},
  };
  for (const auto& c : cases) {
    const eatenAttrName got = eatAttrName(c.s, c.i);
    EXPECT_EQ(got.end, c.end) << c.s;
    EXPECT_EQ(got.err, nullptr) << c.s;
  }
}

// The error carries no line or name at this level. The long case keeps a, the quote and 30 digits,
// 32 characters in all.
TEST(EatAttrName, QuotesAndLessThanAreErrors) {
  struct {
    std::string_view s;
    std::string description;
  } cases[] = {
      {"a\"b", R"("\"" in attribute name: "a\"b")"},
      {"a'b", R"("'" in attribute name: "a'b")"},
      {"x<y", R"("<" in attribute name: "x<y")"},
      // The whole text is quoted, up to 32 characters.
      {"a'0123456789012345678901234567890123456789",
       R"("'" in attribute name: "a'012345678901234567890123456789")"},
  };
  for (const auto& c : cases) {
    const eatenAttrName got = eatAttrName(c.s, 0);
    EXPECT_EQ(got.end, -1) << c.s;
    // Stops the test before the error is dereferenced below.
    ASSERT_NE(got.err, nullptr) << c.s;
    EXPECT_EQ(got.err->ErrorCode, ErrBadHTML);
    EXPECT_EQ(got.err->Line, 0);
    EXPECT_EQ(got.err->Name, "");
    EXPECT_EQ(got.err->Description, c.description);
  }
}

}  // namespace
}  // namespace tarn::strip
