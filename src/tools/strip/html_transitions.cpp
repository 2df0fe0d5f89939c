// The transitions of HTML text, tags, attribute names, comments and raw-text
// element content.
#include <string_view>

#include "tools/strip/html_names.h"
#include "tools/strip/html_scan.h"
#include "tools/strip/lower.h"
#include "tools/strip/transition.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

context fresh(state s, element e = elementNone) {
  context c;
  c.state = s;
  c.element = e;
  return c;
}

context with(context c, state s) {
  c.state = s;
  return c;
}

attr attrOfKind(contentType kind) {
  switch (kind) {
    case contentTypeCSS:
      return attrStyle;
    case contentTypeJS:
      return attrScript;
    case contentTypeURL:
      return attrURL;
    default:
      // HTML and unsafe values are walked as ordinary attribute values.
      return attrNone;
  }
}

// Whether the characters of `s` from `p` on, each lower-cased, spell `marker`.
bool spellsLowered(std::string_view s, std::size_t p, std::string_view marker) {
  for (const char m : marker) {
    if (p >= s.size()) return false;
    const decodedRune d = decodeRune(s.substr(p));
    if (lowerRune(d.rune) != static_cast<unsigned char>(m)) return false;
    p += d.width;
  }
  return true;
}

}  // namespace

transitionResult tText(const context& c, std::string_view s) {
  std::size_t k = 0;
  for (;;) {
    const std::size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i).starts_with(commentStart)) return {fresh(stateHTMLCmt), i + commentStart.size()};
    std::size_t p = i + 1;
    bool end = false;
    if (s[p] == '/') {
      if (p + 1 == s.size()) return {c, s.size()};
      end = true;
      ++p;
    }
    const eatenTagName name = eatTagName(s, p);
    // An end tag opens no element, not even </script>.
    if (name.end != p) return {fresh(stateTag, end ? elementNone : name.element), name.end};
    // A '<' that no letter follows ("a<1", "<!DOCTYPE", "<?") is text.
    k = p;
  }
}

transitionResult tTag(const context& c, std::string_view s) {
  const std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') return {fresh(elementContentType[c.element], c.element), i + 1};
  const eatenAttrName name = eatAttrName(s, i);
  if (name.err) return {errorContext(name.err), s.size()};
  const auto j = static_cast<std::size_t>(name.end);
  if (j == i) {
    return {errorContext(errorf(ErrBadHTML, 0, "expected space, attr name, or end of tag, but got %q",
                                s.substr(i))),
            s.size()};
  }
  context d = fresh(j == s.size() ? stateAttrName : stateAfterName, c.element);
  d.attr = attrOfKind(attrType(s.substr(i, j - i)));
  return {d, j};
}

transitionResult tAttrName(const context& c, std::string_view s) {
  const eatenAttrName name = eatAttrName(s, 0);
  if (name.err) return {errorContext(name.err), s.size()};
  const auto i = static_cast<std::size_t>(name.end);
  if (i == s.size()) return {c, s.size()};
  return {with(c, stateAfterName), i};
}

transitionResult tAfterName(const context& c, std::string_view s) {
  const std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '=') return {with(c, stateBeforeValue), i + 1};
  // An attribute without a value; the next one, or the tag's end, follows.
  return {with(c, stateTag), i};
}

transitionResult tBeforeValue(const context& c, std::string_view s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  delim d = delimSpaceOrTagEnd;
  if (s[i] == '\'') {
    d = delimSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    d = delimDoubleQuote;
    ++i;
  }
  context out = with(c, attrStartStates[c.attr]);
  out.delim = d;
  out.attr = attrNone;
  return {out, i};
}

transitionResult tHTMLCmt(const context& c, std::string_view s) {
  const std::size_t i = s.find(commentEnd);
  if (i == std::string_view::npos) return {c, s.size()};
  return {context{}, i + commentEnd.size()};
}

transitionResult tSpecialTagEnd(const context& c, std::string_view s) {
  if (c.element == elementNone) return {c, s.size()};
  const std::string_view marker = specialTagEndMarkers[c.element];
  // Every marker starts with "<", which no other character lowers to.
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    // The end tag itself is left for tText.
    if (spellsLowered(s, i, marker)) return {context{}, i};
  }
  return {c, s.size()};
}

transitionResult tAttr(const context& c, std::string_view s) { return {c, s.size()}; }

transitionResult tError(const context& c, std::string_view s) { return {c, s.size()}; }

}  // namespace tarn::strip
