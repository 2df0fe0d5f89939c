#include "platform/router/redirect.h"

#include "platform/http/url.h"
#include "platform/router/clean_path.h"
#include "platform/text/html_escape.h"

namespace platform::router {

namespace {

// True when `path` is relative and its first element holds a ":".
bool ReadsAsScheme(std::string_view path) {
  if (!path.empty() && path[0] == '/') return false;
  return path.substr(0, path.find('/')).find(':') != std::string_view::npos;
}

}  // namespace

std::string RedirectLocation(std::string_view path, bool hasQuery, std::string_view rawQuery) {
  // Escaping the whole path, not only bytes above 127, keeps a "?" or "%" that
  // came in escaped from changing meaning, and a leading "/\" from reading as
  // a link to another host.
  std::string location = http::EscapePath(path);
  if (ReadsAsScheme(path)) {
    location.insert(0, "./");
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    location.insert(0, "/.");
  }
  if (hasQuery) {
    location.push_back('?');
    location += http::EscapeNonAscii(rawQuery);
  }
  return location;
}

std::string RedirectBody(std::string_view location) {
  return "<a href=\"" + text::HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

std::optional<http::Response> RedirectToCleanPath(const http::Request& request) {
  if (request.method == "CONNECT" || IsCleanPath(request.path)) return std::nullopt;
  std::string cleaned = CleanPath(request.path);
  if (cleaned == request.path) return std::nullopt;

  http::Response response;
  response.written = true;
  response.status = 301;
  std::string location = RedirectLocation(cleaned, request.hasQuery, request.rawQuery);
  if (request.IsGetOrHead()) response.Set("Content-Type", "text/html; charset=utf-8");
  if (request.method == "GET") response.body.push_back(http::BodyPiece::Text(RedirectBody(location)));
  response.Set("Location", std::move(location));
  return response;
}

}  // namespace platform::router
