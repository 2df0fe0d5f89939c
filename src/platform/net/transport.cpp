#include "platform/net/transport.h"

#include "platform/net/loop.h"
#include "platform/net/plain_transport.h"
#include "platform/net/ring.h"

namespace platform::net {

SendResult Transport::SendFile(int, std::uint64_t, std::size_t) { return {true, false, 0}; }

std::unique_ptr<Transport> MakeTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events) {
#if QUILLET_HAVE_URING
  if (Ring* ring = loop.ring()) {
    // The system hands a connection over once its request has come, which
    // is read at once, as the connection is served.
    return MakeRingTransport(*ring, loop.io(), loop.ReceiveBuffer(), socket.Release(), events);
  }
#endif
  return std::make_unique<PlainTransport>(loop, std::move(socket), events);
}

}  // namespace platform::net
