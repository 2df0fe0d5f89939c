/*
 * Finds where names and white space end inside a tag, working on bytes and copying nothing but
 * error text. The functions return positions in the whole of `s`, so a caller can pass one result
 * on as the next start.
 */
#include "tools/strip/html_scan.h"

#include "tools/strip/format.h"
#include "tools/strip/html_names.h"

namespace tarn::strip {

std::size_t eatWhiteSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isHTMLSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i < s.size() ? i : s.size();
}

eatenAttrName eatAttrName(std::string_view s, std::size_t i) {
  for (std::size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>':
        // An end equal to `i` means an empty name, which tTag reports as an error.
        return {static_cast<std::ptrdiff_t>(j), nullptr};
      case '"': case '\'': case '<':
        // These would make browsers disagree about where the name ends. Only
        // the first 32 characters of the text are shown, so only they are copied.
        return {-1, errorf(ErrBadHTML, 0, "%q in attribute name: %.32q", s.substr(j, 1), firstChars(s, 32))};
      default:
        break;
    }
  }
  // The name may go on in the next piece of text; tTag then stays in stateAttrName.
  return {static_cast<std::ptrdiff_t>(s.size()), nullptr};
}

eatenTagName eatTagName(std::string_view s, std::size_t i) {
  if (i >= s.size() || !asciiAlpha(static_cast<unsigned char>(s[i]))) return {i, elementNone};
  std::size_t j = i + 1;
  while (j < s.size()) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (asciiAlphaNum(c)) {
      ++j;
    } else if ((c == ':' || c == '-') && j + 1 < s.size() && asciiAlphaNum(static_cast<unsigned char>(s[j + 1]))) {
      // Takes the joiner and the character after it together, so "x--y" ends after "x".
      j += 2;
    } else {
      break;
    }
  }
  return {j, elementOf(s.substr(i, j - i))};
}

}  // namespace tarn::strip
