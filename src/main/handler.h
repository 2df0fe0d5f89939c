// The server's one request handler: maps the URL path onto a file below the
// root folder, logs what it does, and hands the file to the file responder.
#pragma once

#include <string_view>

#include "platform/http/response.h"
#include "platform/http/request.h"

namespace quillet {

// Serves `r` from below `workingPath`, the resolved root folder. The program
// resolves it once before listening begins and only reads it afterwards, so
// request tasks share it without locks.
void handler(std::string_view workingPath, platform::http::Response& w, const platform::http::Request& r);

}  // namespace quillet
