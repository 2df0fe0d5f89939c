// The HTTP/1.x server: listens on every local interface, runs connections on
// an event loop per core, and calls one handler per request.
#pragma once

#include <string>

#include "platform/http/handler.h"

namespace platform::http {

// Listens on `address` (":" followed by a port; IPv6 and IPv4 alike) and serves
// until listening fails. Returns the failure's text; it never returns otherwise.
// `threads` 0 means one event loop per core.
std::string ListenAndServe(const std::string& address, Handler handler, unsigned threads = 0);

}  // namespace platform::http
