// The server's one request handler: maps the URL path onto a file below the
// root folder, logs what it does, and hands the file to the file responder.
#pragma once

#include <string>

#include "platform/http/response.h"
#include "platform/http/request.h"

namespace quillet {

// The resolved root folder. Written once before listening begins, only read
// afterwards, so request tasks share it without locks.
extern std::string workingPath;

void handler(platform::http::Response& w, const platform::http::Request& r);

}  // namespace quillet
