// The file responder: serves the answer that resolving a request decided,
// with preconditions, ranges, media types and folder listings.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"
#include "platform/responder/resolve.h"

namespace platform::responder {

// Serves what `found` says the answer to `request` is: the file or listing
// it holds open, a redirect (its Location written by http::RedirectLocation,
// as every redirect's is), or the error of a ".." element or a failure.
// Nothing at all for a missing path.
void ServeFile(http::Response& w, const http::Request& request, const Resolved& found);

// The responder's error answer: `message` and a line end as the body, as
// plain text that browsers must not sniff.
void ServeError(http::Response& w, std::string_view message, int status);

}  // namespace platform::responder
