// Redirects: where one points, written one way for every redirect the server
// sends, and the router's response to a request whose path is not in clean
// form, a 301 to the cleaned path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"

namespace platform::router {

// A Location header's value for a decoded path, absolute or relative to the
// request's own: the path escaped as a URL path, so that every byte of it
// means itself ("?", "#", "%", "\", a blank, bytes above 127), then "?" and
// the raw query when `hasQuery`, its bytes above 127 escaped. The result is a
// path whatever the names: a relative one whose first element holds a ":"
// gets "./" in front (else it would read as a scheme), an absolute one that
// begins with "//" gets "/." (else it would read as another host).
std::string RedirectLocation(std::string_view path, bool hasQuery, std::string_view rawQuery);

// The body of a GET redirect: a link to the location, then ".\n" and one more
// line end.
std::string RedirectBody(std::string_view location);

// Empty when the request goes on to the handler: a CONNECT request, or a path
// that cleaning leaves as it is. Otherwise the whole 301 response ("Date" is
// left to the connection like on every other response).
std::optional<http::Response> RedirectToCleanPath(const http::Request& request);

}  // namespace platform::router
