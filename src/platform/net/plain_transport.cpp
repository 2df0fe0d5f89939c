#include "platform/net/plain_transport.h"

#include <boost/asio/error.hpp>

#include "platform/net/loop.h"

namespace platform::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr std::size_t kLargeInput = 16 * 1024;

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}
}  // namespace

PlainTransport::PlainTransport(Loop& loop, asio::ip::tcp::socket socket, TransportEvents& events)
    : loop_(loop), socket_(std::move(socket)), events_(events) {
  // A send that finds the socket full must say so at once, not wait.
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

PlainTransport::~PlainTransport() {
  error_code ignored;
  socket_.close(ignored);
}

void PlainTransport::Receive() {
  if (!lastFilled_) {
    large_.reset();
  } else if (!large_) {
    large_ = std::make_unique_for_overwrite<char[]>(kLargeInput);
  }
  char* input = large_ ? large_.get() : small_.data();
  const std::size_t size = large_ ? kLargeInput : small_.size();
  socket_.async_receive(asio::buffer(input, size),
                        [this, input, size, hold = events_.Hold()](error_code ec, std::size_t n) {
                          if (ec == asio::error::eof) return events_.OnReceived({});
                          if (ec) return events_.OnReceiveFailed();
                          lastFilled_ = n == size;
                          events_.OnReceived(std::string_view(input, n));
                        });
}

SendResult PlainTransport::Send(std::span<const asio::const_buffer> buffers) {
  loop_.BeforeSends();
  error_code ec;
  const std::size_t sent = socket_.send(buffers, 0, ec);
  if (!ec && sent > 0) return {true, true, sent};
  if (ec && !WouldBlock(ec)) return {true, false, 0};
  // Full: the event loop finishes it once there is room. The buffers stay as
  // they are until then, so the operation keeps only its view of them.
  socket_.async_send(buffers, [this, hold = events_.Hold()](error_code failed, std::size_t n) {
    events_.OnSent(!failed && n > 0, n);
  });
  return {};
}

void PlainTransport::EndOutput() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void PlainTransport::Close() {
  error_code ignored;
  socket_.close(ignored);
}

}  // namespace platform::net
