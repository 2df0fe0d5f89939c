// The plain transport on Windows: every read, send and wait goes through the
// library's socket.
#include "platform/net/plain_transport.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace platform::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

class PlainTransport final : public Transport, private QueuedSend {
 public:
  PlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events)
      : loop_(loop), socket_(std::move(socket)), events_(events) {
    // Reads and sends are tried when the socket is known to be ready, and
    // must say so at once, not wait, when it is not after all.
    error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  ~PlainTransport() override {
    error_code ignored;
    socket_.close(ignored);
  }

  void Receive() override {
    if (!firstReceive_) return AwaitInput();
    // A new client has most likely sent its request by the time it was
    // accepted: it is read, and answered, before the loop accepts another,
    // which at the descriptor limit could take the descriptor its file needs.
    firstReceive_ = false;
    ReadNow();
  }

  SendResult Send(std::span<const asio::const_buffer> buffers) override {
    if (!socket_.is_open()) return {true, false, 0};
    // The buffers stay as they are until the send has finished, so a view of
    // them is all the queue needs.
    sending_ = buffers;
    loop_.QueueSend(*this, events_.Retain());
    return {};
  }

  void EndOutput() override {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  void Close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  void AwaitInput() {
    socket_.async_wait(asio::socket_base::wait_read, [this, hold = events_.Retain()](error_code ec) {
      if (ec) return events_.OnReceiveFailed();
      ReadNow();
    });
  }

  void ReadNow() {
    std::span<char> into = loop_.ReceiveBuffer();
    error_code ec;
    const std::size_t n = socket_.receive(asio::buffer(into.data(), into.size()), 0, ec);
    if (WouldBlock(ec)) return AwaitInput();
    if (ec == asio::error::eof) return events_.OnReceived({});
    if (ec) return events_.OnReceiveFailed();
    loop_.ReadChangesBeforeAnswering();
    events_.OnReceived(std::string_view(into.data(), n));
  }

  std::size_t SendQueued() override {
    const auto buffers = sending_;
    sending_ = {};
    if (!socket_.is_open()) {
      events_.OnSent(false, 0);
      return 0;
    }
    error_code ec;
    const std::size_t sent = socket_.send(buffers, 0, ec);
    if (!ec && sent > 0) {
      events_.OnSent(true, sent);
      return sent;
    }
    if (ec && !WouldBlock(ec)) {
      events_.OnSent(false, 0);
      return 0;
    }
    // Full: the event loop finishes it once there is room.
    socket_.async_send(buffers, [this, hold = events_.Retain()](error_code failed, std::size_t n) {
      events_.OnSent(!failed && n > 0, n);
    });
    return 0;
  }

  Loop& loop_;
  asio::ip::tcp::socket socket_;
  TransportEvents& events_;
  std::span<const asio::const_buffer> sending_;  // the send waiting for the turn's end
  bool firstReceive_ = true;
};

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events) {
  return std::make_unique<PlainTransport>(loop, std::move(socket), events);
}

}  // namespace platform::net
