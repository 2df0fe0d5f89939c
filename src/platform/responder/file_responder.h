// The file responder: serves the answer that resolving a request decided,
// with preconditions, ranges, media types and folder listings.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"
#include "platform/responder/resolve.h"

namespace platform::responder {

// Writes a redirect's Location from the decoded path it points to and the
// request's query. The router's own builder is the one to pass, so that
// every redirect the server sends is written one way; this layer cannot
// reach it.
using LocationOf = std::string (*)(std::string_view path, bool hasQuery, std::string_view rawQuery);

// Serves what `found` says the answer to `request` is: the file or listing
// it holds open, a redirect written by `location`, or the error of a refusal
// or failure. Nothing at all for a missing path.
void ServeFile(http::Response& w, const http::Request& request, const Resolved& found, LocationOf location);

// The responder's error answer: `message` and a line end as the body, as
// plain text that browsers must not sniff.
void ServeError(http::Response& w, std::string_view message, int status);

}  // namespace platform::responder
