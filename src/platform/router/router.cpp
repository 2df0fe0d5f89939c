#include "platform/router/router.h"

#include <string_view>

#include "platform/router/redirect.h"

namespace platform::router {

void Router::Handle(const char* pattern, http::Handler handler) {
  if (std::string_view(pattern) == "/") handler_ = std::move(handler);
}

void Router::Serve(http::Response& response, const http::Request& request) const {
  // "*" names the server itself, not a path: OPTIONS gets an empty 200, any
  // other method a 400.
  if (request.target == "*") {
    response.written = true;
    response.status = request.method == "OPTIONS" ? 200 : 400;
    return;
  }
  if (auto redirect = RedirectToCleanPath(request)) {
    response = std::move(*redirect);
    return;
  }
  if (handler_) handler_(response, request);
}

http::Handler Router::AsHandler() const {
  return [this](http::Response& response, const http::Request& request) { Serve(response, request); };
}

}  // namespace platform::router
