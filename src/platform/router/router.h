// The router: every request whose path is in clean form (and every CONNECT
// request) goes to the one handler registered for "/"; any other is answered
// with a 301 to the cleaned path.
#pragma once

#include "platform/http/response.h"
#include "platform/http/request.h"
#include "platform/http/handler.h"

namespace platform::router {

class Router {
 public:
  // Registers `handler` for `pattern`; only "/" (every path) is supported.
  void Handle(const char* pattern, http::Handler handler);
  void Serve(http::Response& response, const http::Request& request) const;
  // The router as a handler for the server.
  http::Handler AsHandler() const;

 private:
  http::Handler handler_;
};

}  // namespace platform::router
