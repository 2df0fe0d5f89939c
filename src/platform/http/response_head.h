// Turns a response description into the bytes of its status line and headers,
// and settles what the connection does around it (body or not, keep-alive).
#pragma once

#include <string>

#include "platform/http/response.h"
#include "platform/http/request.h"

namespace platform::http {

struct HeadPlan {
  std::string head;   // status line, headers and the empty line
  bool sendBody = false;
  bool keepAlive = false;
};

// `canKeepAlive` is false when the connection must end after this response
// whatever the request asked (e.g. a request body was left unread).
// A response the handler did not write becomes the empty 200.
HeadPlan PlanHead(Response& response, const Request& request, bool requestKeepAlive, bool canKeepAlive);
// The same, into `plan`, whose head storage is reused.
void PlanHead(HeadPlan& plan, Response& response, const Request& request, bool requestKeepAlive,
              bool canKeepAlive);

// The value of the "Date" header for now, made at most once a second per thread.
const std::string& DateHeaderValue();

}  // namespace platform::http
