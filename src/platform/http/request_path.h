// The socket-free middle of the server: what a connection does with a parsed
// request before and after the handler. Connections, tests, fuzz targets and
// benchmarks share it.
#pragma once

#include "platform/http/answer.h"
#include "platform/http/request.h"

namespace platform::http {

// Fills `request.path`, `rawQuery` and `hasQuery` from its target; false when
// the target is malformed (the request is then answered 400).
bool DecodeTarget(Request& request);

// The server's own answers to requests it cannot take.
void AnswerBadRequest(Answer& answer);            // 400, malformed request
void AnswerRequestTimeout(Answer& answer);        // 408, a request that stopped arriving
void AnswerHeaderTooLarge(Answer& answer);        // 431

}  // namespace platform::http
