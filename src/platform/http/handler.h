// What the server calls for each request: it writes the response, and
// reports only through it and the log.
#pragma once

#include <functional>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

using Handler = std::function<void(Response&, const Request&)>;

}  // namespace platform::http
