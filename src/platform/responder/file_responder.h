// The file responder: answers a request with a file or folder below the root,
// with preconditions, ranges, media types and folder listings.
#pragma once

#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"
#include "platform/os/file_status.h"

namespace platform::responder {

// Serves the file or folder at `path` for `request`. `fresh`, when given, is
// what a status query of `path` found during this request; it spares the file
// system a second look when nothing has changed.
void ServeFile(http::Response& w, const http::Request& request, std::string_view path,
               const FileStatus* fresh = nullptr);

// The responder's error answer: `message` and a line end as the body, as
// plain text that browsers must not sniff.
void ServeError(http::Response& w, std::string_view message, int status);

}  // namespace platform::responder
