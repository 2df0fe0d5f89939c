// The transitions of script: code, and the strings and regular-expression
// literals in it.
#include "tools/strip/format.h"
#include "tools/strip/js_context.h"
#include "tools/strip/transition.h"

namespace tarn::strip {

transitionResult tJS(const context& c, std::string_view s) {
  context d = c;
  const std::size_t i = s.find_first_of("\"'/");
  if (i == std::string_view::npos) {
    d.jsCtx = nextJSCtx(s, c.jsCtx);
    return {d, s.size()};
  }
  const jsCtx before = nextJSCtx(s.substr(0, i), c.jsCtx);
  switch (s[i]) {
    case '"':
      d.state = stateJSDqStr;
      d.jsCtx = jsCtxRegexp;
      return {d, i + 1};
    case '\'':
      d.state = stateJSSqStr;
      d.jsCtx = jsCtxRegexp;
      return {d, i + 1};
    default:
      break;
  }
  // A slash.
  if (i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) {
    d.state = s[i + 1] == '/' ? stateJSLineCmt : stateJSBlockCmt;
    d.jsCtx = before;
    return {d, i + 2};
  }
  switch (before) {
    case jsCtxRegexp:
      d.state = stateJSRegexp;
      d.jsCtx = before;
      return {d, i + 1};
    case jsCtxDivOp:
      // A division: an operand follows, which may be a regular expression.
      d.jsCtx = jsCtxRegexp;
      return {d, i + 1};
    default:
      // Only the first 32 characters are shown; there is no need to copy more.
      return {errorContext(errorf(ErrSlashAmbig, 0, "'/' could start a division or regexp: %.32q",
                                  firstChars(s.substr(i), 32))),
              s.size()};
  }
}

transitionResult tJSDelimited(const context& c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == stateJSSqStr) {
    specials = "\\'";
  } else if (c.state == stateJSRegexp) {
    specials = "\\/[]";
  }
  std::size_t k = 0;
  bool inCharset = false;
  for (std::size_t i = s.find_first_of(specials); i != std::string_view::npos; i = s.find_first_of(specials, k)) {
    switch (s[i]) {
      case '\\':
        if (i + 1 == s.size()) {
          return {errorContext(errorf(ErrPartialEscape, 0, "unfinished escape sequence in JS string: %q", s)),
                  s.size()};
        }
        k = i + 2;
        break;
      case '[':
        inCharset = true;
        k = i + 1;
        break;
      case ']':
        inCharset = false;
        k = i + 1;
        break;
      default:
        // The closing quote, or the closing slash, unless a character class
        // holds it: /[/]/ is one regular expression.
        if (inCharset) {
          k = i + 1;
          break;
        }
        context d = c;
        d.state = stateJS;
        d.jsCtx = jsCtxDivOp;
        return {d, i + 1};
    }
  }
  // Whether a class is open is not kept in the context, so it cannot go on
  // into the next piece of text.
  if (inCharset) {
    return {errorContext(errorf(ErrPartialCharset, 0, "unfinished JS regexp charset: %q", s)), s.size()};
  }
  return {c, s.size()};
}

}  // namespace tarn::strip
