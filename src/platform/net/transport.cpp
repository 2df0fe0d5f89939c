#include "platform/net/transport.h"

#include "platform/net/loop.h"
#include "platform/net/plain_transport.h"
#include "platform/net/ring_transport.h"

namespace platform::net {

SendResult Transport::SendFile(const OpenFile&, std::uint64_t, std::size_t) { return {true, false, 0}; }

std::unique_ptr<Transport> MakeTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events) {
#if QUILLET_HAVE_URING
  // The system hands a connection over once its request has come, which is
  // read at once, as the connection is served.
  if (loop.ring() != nullptr) return MakeRingTransport(loop, socket.Release(), events);
#endif
  return MakePlainTransport(loop, std::move(socket), events);
}

}  // namespace platform::net
