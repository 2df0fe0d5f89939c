#include "platform/http/transport.h"

#include "platform/http/plain_transport.h"
#include "platform/http/ring.h"

namespace platform::http {

std::unique_ptr<Transport> MakeTransport(boost::asio::ip::tcp::socket socket,
                                         TransportEvents& events) {
  if (std::unique_ptr<Transport> ring = MakeRingTransport(socket, events)) return ring;
  return std::make_unique<PlainTransport>(std::move(socket), events);
}

}  // namespace platform::http
