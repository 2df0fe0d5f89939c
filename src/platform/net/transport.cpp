#include "platform/net/transport.h"

#ifdef __linux__
#include <unistd.h>
#endif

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
#ifdef __linux__
  // The library learns of the connection only here, where it is to wait for
  // it. Should it refuse it, the transport's first read fails and the
  // connection ends.
  boost::asio::ip::tcp::socket taken(loop.io());
  const int descriptor = socket.Release();
  boost::system::error_code ec;
  taken.assign(socket.v6() ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), descriptor, ec);
  if (ec) ::close(descriptor);
  return std::make_unique<PlainTransport>(loop, std::move(taken), events);
#else
  return std::make_unique<PlainTransport>(loop, std::move(socket), events);
#endif
}

}  // namespace platform::net
