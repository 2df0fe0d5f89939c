/*
 * Escapes in one pass over the bytes, so text already escaped is escaped again: "&lt;" becomes
 * "&amp;lt;".
 */
#include "platform/text/html_escape.h"

namespace platform::text {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace platform::text
