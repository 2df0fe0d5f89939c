// The file responder: answers a request with a file or folder below the root,
// with preconditions, ranges, media types and folder listings.
#pragma once

#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"
#include "platform/responder/resolve.h"

namespace platform::responder {

// Serves what `found` resolved `request` to: the file or folder at its path,
// or the refusal of a path with "..". What its status query found spares the
// file system a second look when nothing has changed.
void ServeFile(http::Response& w, const http::Request& request, const Resolved& found);

// The responder's error answer: `message` and a line end as the body, as
// plain text that browsers must not sniff.
void ServeError(http::Response& w, std::string_view message, int status);

}  // namespace platform::responder
