/*
 * Splits a request's target into path and query before handling, and builds the fixed plain-text
 * answers for requests that are refused.
 */
#include "platform/http/request_path.h"

#include "platform/http/url.h"

namespace platform::http {

bool DecodeTarget(Request& request) {
  ParsedTarget parsed = ParseTarget(request.method, request.target);
  // Leaves before any field is written, so a malformed target keeps the request's earlier path and
  // query values.
  if (!parsed.ok) return false;
  request.path = std::move(parsed.path);
  // Stored as a view, so the bytes behind it must outlive the request's use.
  request.rawQuery = parsed.rawQuery;
  request.hasQuery = parsed.hasQuery;
  return true;
}

namespace {
void Plain(Answer& answer, int status, const char* text) {
  answer.written = true;
  answer.status = status;
  answer.Set("Content-Type", "text/plain; charset=utf-8");
  answer.body.push_back(BodyPiece::Text(text));
}
}  // namespace

void AnswerBadRequest(Answer& answer) { Plain(answer, 400, "400 Bad Request"); }
void AnswerRequestTimeout(Answer& answer) { Plain(answer, 408, "408 Request Timeout"); }
void AnswerHeaderTooLarge(Answer& answer) {
  Plain(answer, 431, "431 Request Header Fields Too Large");
}

}  // namespace platform::http
