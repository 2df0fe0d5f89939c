// The server's one request handler: resolves the URL path below the root
// folder (which decides the answer), logs what was found, and has the file
// responder serve the answer.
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
