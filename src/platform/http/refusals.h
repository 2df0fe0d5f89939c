// The server's own responses to requests it cannot take: plain text, so that
// a person looking at the raw exchange reads why.
#pragma once

#include "platform/http/response.h"

namespace platform::http {

void BadRequest(Response& response);      // 400, malformed request
void RequestTimeout(Response& response);  // 408, a request that stopped arriving
void HeaderTooLarge(Response& response);  // 431

}  // namespace platform::http
