/*
 * Answers a request whose path is not clean with a finished 301, and hands back nothing when the
 * request should go on.
 */
#include "platform/router/redirect.h"

#include "platform/http/url.h"
#include "platform/router/clean_path.h"
#include "platform/text/html_escape.h"

namespace platform::router {

std::string RedirectBody(std::string_view location) {
  // Escaped because a double quote in the location would otherwise end the href value.
  return "<a href=\"" + text::HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

std::optional<http::Response> RedirectToCleanPath(const http::Request& request) {
  if (request.method == "CONNECT" || IsCleanPath(request.path)) return std::nullopt;
  std::string cleaned = CleanPath(request.path);
  if (cleaned == request.path) return std::nullopt;

  http::Response response;
  response.written = true;
  response.status = 301;
  std::string location = http::RedirectLocation(cleaned, request.hasQuery, request.rawQuery);
  // HEAD gets the type but no body; methods other than GET and HEAD get neither.
  if (request.IsGetOrHead()) response.Set("Content-Type", "text/html; charset=utf-8");
  if (request.method == "GET") response.body.push_back(http::BodyPiece::Text(RedirectBody(location)));
  // Moved only now, since the body above still reads `location`.
  response.Set("Location", std::move(location));
  return response;
}

}  // namespace platform::router
