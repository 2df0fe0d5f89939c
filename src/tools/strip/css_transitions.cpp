// The transitions of style sheets: code, strings and url( arguments.
#include "tools/strip/css.h"
#include "tools/strip/fault.h"
#include "tools/strip/transition.h"
#include "tools/strip/url_part.h"

namespace tarn::strip {

transitionResult tCSS(const context& c, std::string_view s) {
  context d = c;
  for (std::size_t i = s.find_first_of("(\"'/"); i != std::string_view::npos;
       i = s.find_first_of("(\"'/", i + 1)) {
    switch (s[i]) {
      case '(': {
        std::string_view before = s.substr(0, i);
        while (!before.empty() && isCSSSpace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
        if (!endsWithCSSKeyword(before, "url")) break;
        std::size_t j = i + 1;
        while (j < s.size() && isCSSSpace(static_cast<unsigned char>(s[j]))) ++j;
        if (j < s.size() && s[j] == '"') {
          d.state = stateCSSDqURL;
          return {d, j + 1};
        }
        if (j < s.size() && s[j] == '\'') {
          d.state = stateCSSSqURL;
          return {d, j + 1};
        }
        d.state = stateCSSURL;
        return {d, j};
      }
      case '/':
        if (i + 1 < s.size() && s[i + 1] == '/') {
          d.state = stateCSSLineCmt;
          return {d, i + 2};
        }
        if (i + 1 < s.size() && s[i + 1] == '*') {
          d.state = stateCSSBlockCmt;
          return {d, i + 2};
        }
        break;
      case '"':
        d.state = stateCSSDqStr;
        return {d, i + 1};
      default:
        d.state = stateCSSSqStr;
        return {d, i + 1};
    }
  }
  return {d, s.size()};
}

transitionResult tCSSStr(const context& c, std::string_view s) {
  std::string_view ends;  // what ends the string or URL, and the backslash
  switch (c.state) {
    case stateCSSDqStr:
    case stateCSSDqURL:
      ends = "\\\"";
      break;
    case stateCSSSqStr:
    case stateCSSSqURL:
      ends = "\\'";
      break;
    case stateCSSURL:
      ends = "\\\t\n\f\r )";
      break;
    default:
      fault(String(c.state));
  }
  context d = c;
  // At each escape the urlPart is judged on the decoded text from the start
  // up to and including the escaped byte. No escape reaches past the backslash
  // of the next, so that text decodes piece by piece: the pieces between
  // escapes are decoded once each and their features kept, which keeps the
  // walk linear however many escapes there are.
  urlTextFeatures judged;    // the decoded text before `pieceStart`
  std::size_t pieceStart = 0;
  std::size_t k = 0;
  for (;;) {
    const std::size_t i = s.find_first_of(ends, k);
    if (i == std::string_view::npos) {
      // No backslash after k: the text needs no decoding.
      const transitionResult rest = tURL(d, s.substr(k));
      return {rest.c, k + rest.consumed};
    }
    if (s[i] != '\\') {
      d.state = stateCSS;
      return {d, i + 1};
    }
    if (i + 1 == s.size()) {
      return {errorContext(errorf(ErrPartialEscape, 0, "unfinished escape sequence in CSS string: %q", s)),
              s.size()};
    }
    judged.add(decodeCSS(s.substr(pieceStart, i - pieceStart)).view());
    pieceStart = i;
    urlTextFeatures upToEscape = judged;
    upToEscape.add(decodeCSS(s.substr(i, 2)).view());
    d.urlPart = nextURLPart(d.urlPart, upToEscape);
    k = i + 2;
  }
}

}  // namespace tarn::strip
