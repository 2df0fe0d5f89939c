#include "platform/net/transport.h"

#include "platform/net/loop.h"
#include "platform/net/plain_transport.h"
#include "platform/net/ring.h"

namespace platform::net {

SendResult Transport::SendFile(int, std::uint64_t, std::size_t) { return {true, false, 0}; }

std::unique_ptr<Transport> MakeTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events) {
#if QUILLET_HAVE_URING
  if (Ring* ring = loop.ring()) {
    // A first read through the ring lands with the turn's others, and the
    // loop looks at what changed on disk once for all of them.
    const std::span<char> firstRead = socket.spare() ? std::span<char>() : loop.ReceiveBuffer();
    return MakeRingTransport(*ring, loop.io(), firstRead, socket.Release(), events);
  }
#endif
  return std::make_unique<PlainTransport>(loop, std::move(socket), events);
}

}  // namespace platform::net
