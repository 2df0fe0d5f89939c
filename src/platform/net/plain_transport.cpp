#include "platform/net/plain_transport.h"

#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#endif

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace platform::net {

namespace asio = boost::asio;
using boost::system::error_code;

#ifdef __linux__

namespace {
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Sends what it can of `buffers` at once; the bytes sent, or -1 with errno.
ssize_t SendNow(int socket, std::span<const asio::const_buffer> buffers) {
  std::array<iovec, kMaxSendBuffers> vectors;
  const std::size_t count = buffers.size() < vectors.size() ? buffers.size() : vectors.size();
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<void*>(buffers[i].data());
    vectors[i].iov_len = buffers[i].size();
  }
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = count;
  ssize_t n;
  do {
    n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Sends what it can of the file region at once; the bytes sent, or -1 with
// errno.
ssize_t SendFileNow(int socket, int descriptor, std::uint64_t offset, std::size_t length) {
  off_t at = static_cast<off_t>(offset);
  return ::sendfile(socket, descriptor, &at, length);
}
bool Full() { return WouldBlock() || errno == EINTR; }
}  // namespace

// accept4 made the descriptor non-blocking already.
PlainTransport::PlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events)
    : loop_(loop), descriptor_(socket.Release()), v6_(socket.v6()), socket_(loop.io()), events_(events) {}

PlainTransport::~PlainTransport() {
  LeaveSet();
  CloseDescriptor();
}

bool PlainTransport::IsOpen() const { return descriptor_ >= 0; }

#else

namespace {
bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}
}  // namespace

PlainTransport::PlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events)
    : loop_(loop), socket_(std::move(socket)), events_(events) {
  // Reads and sends are tried when the socket is known to be ready, and must
  // say so at once, not wait, when it is not after all.
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

PlainTransport::~PlainTransport() {
  error_code ignored;
  socket_.close(ignored);
}

bool PlainTransport::IsOpen() const { return socket_.is_open(); }

#endif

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
  // Closed, or the library will not take it: the wait fails from the loop, as
  // the library's own would.
  if (!MakeLibrarySocket()) {
    return asio::post(loop_.io(), [this, hold = events_.Hold()] { events_.OnReceiveFailed(); });
  }
#endif
  socket_.async_wait(asio::socket_base::wait_read, [this, hold = events_.Hold()](error_code ec) {
    if (ec) return events_.OnReceiveFailed();
    ReadNow();
  });
}

SendResult PlainTransport::Send(std::span<const asio::const_buffer> buffers) {
  if (!IsOpen()) return {true, false, 0};
  // The buffers stay as they are until the send has finished, so a view of
  // them is all the queue needs.
  sending_ = buffers;
  loop_.QueueSend(*this, events_.Hold());
  return {};
}

#ifdef __linux__

void PlainTransport::ReadNow() {
  if (descriptor_ < 0) return events_.OnReceiveFailed();
  std::span<char> into = loop_.ReceiveBuffer();
  ssize_t n;
  do {
    n = ::recv(descriptor_, into.data(), into.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && WouldBlock()) {
    readable_ = false;
    return AwaitInput();
  }
  // A read that left room took all there was, and more brings a new edge.
  // An end or a failure is told again by the next read.
  readable_ = n <= 0 || static_cast<std::size_t>(n) == into.size();
  if (n == 0) return events_.OnReceived({});
  if (n < 0) return events_.OnReceiveFailed();
  loop_.Arrived();
  events_.OnReceived(std::string_view(into.data(), static_cast<std::size_t>(n)));
}

void PlainTransport::SendQueued() {
  const auto buffers = sending_;
  sending_ = {};
  if (descriptor_ < 0) return events_.OnSent(false, 0);
  const ssize_t n = SendNow(descriptor_, buffers);
  if (n > 0) return events_.OnSent(true, static_cast<std::size_t>(n));
  if (n < 0 && WouldBlock()) {
    // Full: the event loop finishes it once there is room.
    return AwaitRoom([this, buffers] { return SendNow(descriptor_, buffers); });
  }
  events_.OnSent(false, 0);
}

// Not queued for the turn's end: a file's bytes follow the response's head,
// which went out before.
SendResult PlainTransport::SendFile(int descriptor, std::uint64_t offset, std::size_t length) {
  if (descriptor_ < 0) return {true, false, 0};
  loop_.BeforeSends();
  const ssize_t n = SendFileNow(descriptor_, descriptor, offset, length);
  if (n > 0) return {true, true, static_cast<std::size_t>(n)};
  if (n < 0 && Full()) {
    AwaitRoom([this, descriptor, offset, length] { return SendFileNow(descriptor_, descriptor, offset, length); });
    return {};
  }
  return {true, false, 0};
}

template <class Attempt>
void PlainTransport::AwaitRoom(Attempt attempt) {
  if (!MakeLibrarySocket()) {
    return asio::post(loop_.io(), [this, hold = events_.Hold()] { events_.OnSent(false, 0); });
  }
  socket_.async_wait(asio::socket_base::wait_write, [this, hold = events_.Hold(), attempt](error_code ec) {
    if (ec || descriptor_ < 0) return events_.OnSent(false, 0);
    const ssize_t n = attempt();
    if (n > 0) return events_.OnSent(true, static_cast<std::size_t>(n));
    if (n < 0 && Full()) return AwaitRoom(attempt);
    events_.OnSent(false, 0);
  });
}

void PlainTransport::EndOutput() {
  if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_WR);
}

void PlainTransport::Close() {
  LeaveSet();
  // The wait ends as failed, from the loop, as the library's would.
  if (waiting_) asio::post(loop_.io(), [this, hold = std::move(waiting_)] { events_.OnReceiveFailed(); });
  CloseDescriptor();
}

// The library's socket entered the descriptor in the library's epoll set, and
// must take it out again: it closes the descriptor once it is made, and ends
// its waits as failed.
void PlainTransport::CloseDescriptor() {
  if (socket_.is_open()) {
    error_code ignored;
    socket_.close(ignored);
  } else if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  descriptor_ = -1;
}

bool PlainTransport::MakeLibrarySocket() {
  if (socket_.is_open()) return true;
  if (descriptor_ < 0) return false;
  error_code ec;
  socket_.assign(v6_ ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor_, ec);
  return !ec;
}

// True when the wait is the set's. The socket enters the set at its first
// wait, which announces input already there as an edge of its own.
bool PlainTransport::WaitInSet() {
  if (refused_) return false;
  if (watched_ == 0) {
    Readiness* set = loop_.readiness();
    if (set != nullptr) watched_ = set->Watch(descriptor_, *this);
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
  refused_ = true;  // a closed socket's wait fails, from the loop
}

#else

void PlainTransport::ReadNow() {
  std::span<char> into = loop_.ReceiveBuffer();
  error_code ec;
  const std::size_t n = socket_.receive(asio::buffer(into.data(), into.size()), 0, ec);
  if (WouldBlock(ec)) return AwaitInput();
  if (ec == asio::error::eof) return events_.OnReceived({});
  if (ec) return events_.OnReceiveFailed();
  loop_.Arrived();
  events_.OnReceived(std::string_view(into.data(), n));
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

SendResult PlainTransport::SendFile(int descriptor, std::uint64_t offset, std::size_t length) {
  return Transport::SendFile(descriptor, offset, length);
}

void PlainTransport::EndOutput() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void PlainTransport::Close() {
  error_code ignored;
  socket_.close(ignored);
}

#endif

}  // namespace platform::net
