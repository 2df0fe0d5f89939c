// The router's response to a request whose path is not in clean form: a 301
// to the cleaned path, its Location written by http::RedirectLocation, as
// every redirect's is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"

namespace platform::router {

// The body of a GET redirect: a link to the location, then ".\n" and one more
// line end.
std::string RedirectBody(std::string_view location);

// Empty when the request goes on to the handler: a CONNECT request, or a path
// that cleaning leaves as it is. Otherwise the whole 301 response ("Date" is
// left to the connection like on every other response).
std::optional<http::Response> RedirectToCleanPath(const http::Request& request);

}  // namespace platform::router
