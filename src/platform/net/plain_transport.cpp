#include "platform/net/plain_transport.h"

#ifdef __linux__
#include <sys/sendfile.h>

#include <cerrno>
#endif

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace platform::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}
}  // namespace

PlainTransport::PlainTransport(Loop& loop, asio::ip::tcp::socket socket, TransportEvents& events)
    : loop_(loop), socket_(std::move(socket)), events_(events) {
  // Reads and sends are tried when the socket is known to be ready, and must
  // say so at once, not wait, when it is not after all.
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

PlainTransport::~PlainTransport() {
#ifdef __linux__
  LeaveSet();
#endif
  error_code ignored;
  socket_.close(ignored);
}

void PlainTransport::Receive() {
  if (!firstReceive_) return AwaitInput();
  // A new client has most likely sent its request by the time it was
  // accepted: it is read, and answered, before the loop accepts another,
  // which at the descriptor limit could take the descriptor its file needs.
  firstReceive_ = false;
  ReadNow();
}

void PlainTransport::AwaitInput() {
#ifdef __linux__
  if (WaitInSet()) return;
#endif
  socket_.async_wait(asio::socket_base::wait_read, [this, hold = events_.Hold()](error_code ec) {
    if (ec) return events_.OnReceiveFailed();
    ReadNow();
  });
}

void PlainTransport::ReadNow() {
  std::span<char> into = loop_.ReceiveBuffer();
  error_code ec;
  const std::size_t n = socket_.receive(asio::buffer(into.data(), into.size()), 0, ec);
#ifdef __linux__
  // A read that left room took all there was, and more brings a new edge.
  // An end or a failure is told again by the next read.
  readable_ = ec ? !WouldBlock(ec) : n == into.size();
#endif
  if (WouldBlock(ec)) return AwaitInput();
  if (ec == asio::error::eof) return events_.OnReceived({});
  if (ec) return events_.OnReceiveFailed();
  loop_.Arrived();
  events_.OnReceived(std::string_view(into.data(), n));
}

SendResult PlainTransport::Send(std::span<const asio::const_buffer> buffers) {
  if (!socket_.is_open()) return {true, false, 0};
  // The buffers stay as they are until the send has finished, so a view of
  // them is all the queue needs.
  sending_ = buffers;
  loop_.QueueSend(*this, events_.Hold());
  return {};
}

void PlainTransport::SendQueued() {
  const auto buffers = sending_;
  sending_ = {};
  if (!socket_.is_open()) return events_.OnSent(false, 0);
  error_code ec;
  const std::size_t sent = socket_.send(buffers, 0, ec);
  if (!ec && sent > 0) return events_.OnSent(true, sent);
  if (ec && !WouldBlock(ec)) return events_.OnSent(false, 0);
  // Full: the event loop finishes it once there is room.
  socket_.async_send(buffers, [this, hold = events_.Hold()](error_code failed, std::size_t n) {
    events_.OnSent(!failed && n > 0, n);
  });
}

#ifdef __linux__
namespace {
// Sends what it can of the file region at once; the bytes sent, or -1 with
// errno.
ssize_t SendFileNow(int socket, int descriptor, std::uint64_t offset, std::size_t length) {
  off_t at = static_cast<off_t>(offset);
  return ::sendfile(socket, descriptor, &at, length);
}
bool Full() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
}  // namespace

// Not queued for the turn's end: a file's bytes follow the response's head,
// which went out before.
SendResult PlainTransport::SendFile(int descriptor, std::uint64_t offset, std::size_t length) {
  if (!socket_.is_open()) return {true, false, 0};
  loop_.BeforeSends();
  const ssize_t n = SendFileNow(socket_.native_handle(), descriptor, offset, length);
  if (n > 0) return {true, true, static_cast<std::size_t>(n)};
  if (n < 0 && Full()) {
    AwaitRoomForFile(descriptor, offset, length);
    return {};
  }
  return {true, false, 0};
}

void PlainTransport::AwaitRoomForFile(int descriptor, std::uint64_t offset, std::size_t length) {
  socket_.async_wait(asio::socket_base::wait_write,
                     [this, hold = events_.Hold(), descriptor, offset, length](error_code ec) {
                       if (ec || !socket_.is_open()) return events_.OnSent(false, 0);
                       const ssize_t n = SendFileNow(socket_.native_handle(), descriptor, offset, length);
                       if (n > 0) return events_.OnSent(true, static_cast<std::size_t>(n));
                       if (n < 0 && Full()) return AwaitRoomForFile(descriptor, offset, length);
                       events_.OnSent(false, 0);
                     });
}
#else
SendResult PlainTransport::SendFile(int descriptor, std::uint64_t offset, std::size_t length) {
  return Transport::SendFile(descriptor, offset, length);
}
#endif

void PlainTransport::EndOutput() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void PlainTransport::Close() {
#ifdef __linux__
  LeaveSet();
  // The wait ends as failed, from the loop, as the library's would.
  if (waiting_) asio::post(loop_.io(), [this, hold = std::move(waiting_)] { events_.OnReceiveFailed(); });
#endif
  error_code ignored;
  socket_.close(ignored);
}

#ifdef __linux__

// True when the wait is the set's. The socket enters the set at its first
// wait, which announces input already there as an edge of its own.
bool PlainTransport::WaitInSet() {
  if (refused_) return false;
  if (watched_ == 0) {
    Readiness* set = loop_.readiness();
    if (set != nullptr) watched_ = set->Watch(socket_.native_handle(), *this);
    if (watched_ == 0) {
      refused_ = true;
      return false;
    }
  }
  if (readable_) {
    // No edge will come for what is there already; the read is posted, as a
    // receive other than the first ends from the loop.
    asio::post(loop_.io(), [this, hold = events_.Hold()] { ReadNow(); });
  } else {
    waiting_ = events_.Hold();
  }
  return true;
}

void PlainTransport::OnReadable() {
  readable_ = true;
  if (!waiting_) return;
  const auto hold = std::move(waiting_);
  ReadNow();
}

void PlainTransport::LeaveSet() {
  if (watched_ != 0) loop_.readiness()->Leave(watched_);
  watched_ = 0;
  refused_ = true;  // a closed socket waits through the library, which fails it
}

#endif

}  // namespace platform::net
