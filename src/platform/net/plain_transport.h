// Reads and writes the readiness way: a send is tried at once and, where the
// socket is full, finished once the event loop tells of room; a receive
// waits for input into the connection's own buffer. Through the library's
// public operations only, on every system.
#pragma once

#include <array>
#include <memory>

#include "platform/net/transport.h"

namespace platform::net {

class PlainTransport final : public Transport {
 public:
  PlainTransport(Loop& loop, boost::asio::ip::tcp::socket socket, TransportEvents& events);
  ~PlainTransport() override;

  void Receive() override;
  SendResult Send(std::span<const boost::asio::const_buffer> buffers) override;
  void EndOutput() override;
  void Close() override;

 private:
  Loop& loop_;
  boost::asio::ip::tcp::socket socket_;
  TransportEvents& events_;
  // Most requests fit the small buffer, which an idle connection holds while
  // it waits; after a read that filled it the large one is used, until a
  // read leaves room again.
  std::array<char, 1024> small_;
  std::unique_ptr<char[]> large_;
  bool lastFilled_ = false;
};

}  // namespace platform::net
