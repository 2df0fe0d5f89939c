// A parsed HTTP request as the request path sees it: plain data with no socket
// behind it, so routing, handling and answering can run without a connection.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/request_context.h"

namespace platform::http {

struct Request {
  std::string_view method;      // as sent, e.g. "GET"
  std::string_view target;      // the raw request target
  std::string path;             // the target's path with percent-escapes resolved
  std::string_view rawQuery;    // after the first "?", without it
  bool hasQuery = false;        // the target holds a "?" (even with nothing after it)
  unsigned version = 11;        // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // in order, as sent
  // The thread's files, log and time. Set for every request a handler is
  // given.
  RequestContext context;

  bool IsHead() const { return method == "HEAD"; }
  bool IsGetOrHead() const { return method == "GET" || method == "HEAD"; }
  // The first value of the header `name` (compared without regard to case), or
  // an empty view when absent; `found` tells the two apart where that matters.
  std::string_view Header(std::string_view name, bool* found = nullptr) const;
};

}  // namespace platform::http
