// Block and line comments, which script and style sheets share but for what
// ends a line.
#include "tools/strip/fault.h"
#include "tools/strip/transition.h"

namespace tarn::strip {

namespace {

constexpr std::string_view lineSeparator = "\xE2\x80\xA8";
constexpr std::string_view paragraphSeparator = "\xE2\x80\xA9";

// The first LF, CR, U+2028 or U+2029: script ends a line at each of them.
std::size_t findJSLineEnd(std::string_view s) {
  for (std::size_t i = s.find_first_of("\n\r\xE2"); i != std::string_view::npos;
       i = s.find_first_of("\n\r\xE2", i + 1)) {
    if (s[i] != '\xE2') return i;
    const std::string_view at = s.substr(i, 3);
    if (at == lineSeparator || at == paragraphSeparator) return i;
  }
  return std::string_view::npos;
}

}  // namespace

transitionResult tBlockCmt(const context& c, std::string_view s) {
  state after;
  switch (c.state) {
    case stateJSBlockCmt:
      after = stateJS;
      break;
    case stateCSSBlockCmt:
      after = stateCSS;
      break;
    default:
      fault(String(c.state));
  }
  const std::size_t i = s.find(blockCommentEnd);
  if (i == std::string_view::npos) return {c, s.size()};
  context d = c;
  d.state = after;
  return {d, i + blockCommentEnd.size()};
}

transitionResult tLineCmt(const context& c, std::string_view s) {
  std::size_t i;
  state after;
  switch (c.state) {
    case stateJSLineCmt:
      i = findJSLineEnd(s);
      after = stateJS;
      break;
    case stateCSSLineCmt:
      i = s.find_first_of("\n\f\r");
      after = stateCSS;
      break;
    default:
      fault(String(c.state));
  }
  if (i == std::string_view::npos) return {c, s.size()};
  // The line end belongs to the code after the comment.
  context d = c;
  d.state = after;
  return {d, i};
}

}  // namespace tarn::strip
