// One client connection: reads requests one after another (pipelined ones
// included), hands each to the request path and writes its answer.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/server.h"

namespace platform::http {

// Starts serving `socket`; the connection keeps itself alive until it ends.
void StartConnection(boost::asio::ip::tcp::socket socket, const Handler& handler);

}  // namespace platform::http
