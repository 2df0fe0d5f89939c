/*
 * Every refusal passes through one helper that marks the response written and gives it a status
 * and a body repeating that status.
 */
#include "platform/http/refusals.h"

namespace platform::http {

namespace {
void Plain(Response& response, int status, const char* text) {
  response.written = true;
  response.status = status;
  response.Set("Content-Type", "text/plain; charset=utf-8");
  // Appends, so pieces already in the body would go out first.
  response.body.push_back(BodyPiece::Text(text));
}
}  // namespace

void BadRequest(Response& response) { Plain(response, 400, "400 Bad Request"); }
void RequestTimeout(Response& response) { Plain(response, 408, "408 Request Timeout"); }
void HeaderTooLarge(Response& response) { Plain(response, 431, "431 Request Header Fields Too Large"); }

}  // namespace platform::http
