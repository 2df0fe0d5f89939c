#include "platform/router/redirect.h"

#include "platform/http/url.h"
#include "platform/router/clean_path.h"
#include "platform/router/html_escape.h"

namespace platform::http {

std::string RedirectLocation(std::string_view cleanedPath, bool hasQuery, std::string_view rawQuery) {
  // Escaping the whole path, not only bytes above 127, keeps a "?" or "%" that
  // came in escaped from changing meaning, and a leading "/\" from reading as
  // a link to another host.
  std::string location = EscapePath(cleanedPath);
  if (hasQuery) {
    location.push_back('?');
    location += EscapeNonAscii(rawQuery);
  }
  return location;
}

std::string RedirectBody(std::string_view location) {
  return "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

std::optional<Answer> RedirectToCleanPath(const Request& request) {
  if (request.method == "CONNECT" || IsCleanPath(request.path)) return std::nullopt;
  std::string cleaned = CleanPath(request.path);
  if (cleaned == request.path) return std::nullopt;

  Answer answer;
  answer.written = true;
  answer.status = 301;
  std::string location = RedirectLocation(cleaned, request.hasQuery, request.rawQuery);
  if (request.IsGetOrHead()) answer.Set("Content-Type", "text/html; charset=utf-8");
  if (request.method == "GET") answer.body.push_back(BodyPiece::Text(RedirectBody(location)));
  answer.Set("Location", std::move(location));
  return answer;
}

}  // namespace platform::http
