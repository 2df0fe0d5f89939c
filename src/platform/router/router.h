// The router: every request whose path is in clean form (and every CONNECT
// request) goes to the one handler registered for "/"; any other is answered
// with a 301 to the cleaned path.
#pragma once

#include "platform/http/answer.h"
#include "platform/http/request.h"
#include "platform/http/server.h"

namespace platform::http {

class Router {
 public:
  // Registers `handler` for `pattern`; only "/" (every path) is supported.
  void Handle(const char* pattern, Handler handler);
  void Serve(Answer& answer, const Request& request) const;
  // The router as a handler for the server.
  Handler AsHandler() const;

 private:
  Handler handler_;
};

}  // namespace platform::http
