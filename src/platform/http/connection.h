// One client connection: the cycle of receiving bytes, letting the exchange
// read requests from them, and sending each response, over whichever
// transport the event loop has.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/server.h"

namespace platform::http {

// Starts serving `socket`; the connection keeps itself alive until it ends.
void StartConnection(boost::asio::ip::tcp::socket socket, const Handler& handler);

}  // namespace platform::http
