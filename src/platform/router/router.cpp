#include "platform/router/router.h"

#include <string_view>

#include "platform/router/redirect.h"

namespace platform::router {

void Router::Handle(const char* pattern, http::Handler handler) {
  if (std::string_view(pattern) == "/") handler_ = std::move(handler);
}

void Router::Serve(http::Response& answer, const http::Request& request) const {
  // "*" names the server itself, not a path: OPTIONS gets an empty 200, any
  // other method a 400.
  if (request.target == "*") {
    answer.written = true;
    answer.status = request.method == "OPTIONS" ? 200 : 400;
    return;
  }
  if (auto redirect = RedirectToCleanPath(request)) {
    answer = std::move(*redirect);
    return;
  }
  if (handler_) handler_(answer, request);
}

http::Handler Router::AsHandler() const {
  return [this](http::Response& answer, const http::Request& request) { Serve(answer, request); };
}

}  // namespace platform::router
