// The HTTP/1.x server: listens on every local interface, runs connections on
// an event loop per core, and calls one handler per request.
#pragma once

#include <string>

#include "platform/http/handler.h"

namespace platform::http {

// Listens on `address` (":" followed by a port; IPv6 and IPv4 alike) and serves
// until listening fails, or until the user or the system asks it to stop
// (SIGTERM or SIGINT; on Windows also the console's events): it then takes no
// new connection, closes those that wait for a request, and lets the
// responses under way finish for up to ten seconds; asked a second time, it
// ends them at once. Returns the failure's text, or nothing after a stop
// that was asked for. `threads` 0 means one event loop per core.
std::string ListenAndServe(const std::string& address, Handler handler, unsigned threads = 0);

}  // namespace platform::http
