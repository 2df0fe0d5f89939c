/*
 * Waits for a socket to become readable or writable through Asio's one-shot wait. The lambda holds
 * the shared owner, so the raw pointer handed to the callback is valid throughout the call.
 */
#include "platform/http/socket_wait.h"

namespace platform::http {

struct SocketWait::Op {};

SocketWait::SocketWait() = default;
SocketWait::~SocketWait() = default;

void SocketWait::Start(boost::asio::ip::tcp::socket& socket, For what, Ready ready,
                       std::shared_ptr<void> owner) {
  // Overlapped sockets are told of input by a zero-byte read.
  socket.async_wait(what == For::Input ? boost::asio::ip::tcp::socket::wait_read
                                       : boost::asio::ip::tcp::socket::wait_write,
                    [ready, owner = std::move(owner)](boost::system::error_code ec) {
                      // An error, cancellation included, reaches the callback as false.
                      ready(owner.get(), !ec);
                    });
}

}  // namespace platform::http
