#include "platform/http/input_wait.h"

namespace platform::http {

// Overlapped sockets are told of input by a zero-byte read.
struct InputWait::Op {};

InputWait::InputWait() = default;
InputWait::~InputWait() = default;

void InputWait::Start(boost::asio::ip::tcp::socket& socket, Ready ready,
                      std::shared_ptr<void> owner) {
  socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                    [ready, owner = std::move(owner)](boost::system::error_code ec) {
                      ready(owner.get(), !ec);
                    });
}

}  // namespace platform::http
