#include "platform/net/transport.h"

#include "platform/net/loop.h"
#include "platform/net/plain_transport.h"
#include "platform/net/ring.h"

namespace platform::net {

std::unique_ptr<Transport> MakeTransport(Loop& loop, boost::asio::ip::tcp::socket socket,
                                         TransportEvents& events) {
#if QUILLET_HAVE_URING
  if (Ring* ring = loop.ring()) {
    return MakeRingTransport(*ring, loop.ReceiveBuffer(), std::move(socket), events);
  }
#endif
  return std::make_unique<PlainTransport>(loop, std::move(socket), events);
}

}  // namespace platform::net
