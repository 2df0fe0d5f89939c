// A real loopback connection whose server end a transport reads and sends
// on, what the transport told of it, and a body sent over it the way a
// connection sends one: the fixture of the transports' tests, on Linux.
#pragma once

#ifdef __linux__

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/net/loop.h"
#include "platform/net/transport.h"
#include "platform/os/open_file.h"

namespace platform::net::loopback {

using namespace std::chrono_literals;

// What the transport told, as a connection would hear it.
struct Events final : TransportEvents {
  void OnReceived(std::string_view bytes) override {
    if (bytes.empty()) ++ends;
    received += bytes;
    if (then) then();
  }
  void OnReceiveFailed() override {
    ++failures;
    if (then) then();
  }
  void OnSent(bool ok, std::size_t bytes) override {
    if (!ok) ++sendFailures;
    if (sent) sent(ok, bytes);
  }
  std::shared_ptr<void> Retain() override { return owner; }

  std::string received;
  int ends = 0;
  int failures = 0;
  int sendFailures = 0;
  std::function<void()> then;  // what the connection does after each report
  std::function<void(bool, std::size_t)> sent;  // after a send that did not finish at once
  std::shared_ptr<int> owner = std::make_shared<int>();
};

// A loopback connection whose server end a transport reads: a plain one on a
// loop without a ring, or, with `ring`, the loop's ring's where the system
// gives one.
class Connection {
 public:
  explicit Connection(bool ring = false) : loop_(io_, TimeLimits{}, ring) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Room for more than the loop's receive buffer, taken before the
    // transport reads any of it; accepted sockets inherit it.
    const int room = 1 << 20;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A send the server never makes room for fails the test, not hangs it.
    const timeval bound{5, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server_ = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ::close(listener);
    transport = MakeTransport(loop_, AcceptedSocket(server_, false), events);
  }
  // As a connection ends: closed, and kept until nothing the loop holds
  // reaches it (a read queued in the ring does, until its cancel is
  // reported). What the test had it do after each report is left out: it
  // may reach the test's own locals, gone by now.
  ~Connection() {
    if (transport) {
      events.then = nullptr;
      events.sent = nullptr;
      transport->Close();
      RunUntil([&] { return events.owner.use_count() == 1; });
    }
    transport.reset();
    if (client_ >= 0) ::close(client_);
  }

  void Send(const std::string& bytes) {
    EXPECT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() { ::shutdown(client_, SHUT_WR); }
  // The client drops the connection at once: the server's end is reset.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(client_);
    client_ = -1;
  }
  // What the client reads, up to `bytes`, until the end of the stream or a
  // few seconds without any.
  std::string Read(std::size_t bytes) {
    std::string got;
    char chunk[64 * 1024];
    while (got.size() < bytes) {
      const ssize_t n = ::recv(client_, chunk, std::min(sizeof chunk, bytes - got.size()), 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the client sees the end of the stream next.
  bool SeesEnd() {
    char byte;
    return ::recv(client_, &byte, 1, 0) == 0;
  }
  // Little room for what the server sends, so that a send soon finds the
  // socket full.
  void NarrowServersSendRoom() {
    const int room = 16 * 1024;
    ::setsockopt(server_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  // Until the client's end or reset has reached the server.
  bool AwaitServerReadable() {
    pollfd wanted{server_, POLLIN, 0};
    return ::poll(&wanted, 1, 5000) == 1;
  }
  int serverDescriptor() const { return server_; }

  // Until `bytes` wait unread at the server's end, so that they come with
  // one edge; false if they never do.
  bool AwaitQueued(std::size_t bytes) {
    for (int i = 0; i < 500; ++i) {
      int queued = 0;
      if (::ioctl(server_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= bytes) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Runs the loop until `done`; false if that takes more than a few seconds,
  // which here means that the transport waits for an edge that never comes.
  bool RunUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      io_.run_one_for(10ms);
    }
    return true;
  }
  void Poll() { io_.poll(); }
  // Runs the loop for `span`, whatever happens meanwhile.
  void RunFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) io_.run_one_for(5ms);
  }
  bool HasRing() const { return loop_.ring() != nullptr; }

  Events events;
  std::unique_ptr<Transport> transport;

 private:
  boost::asio::io_context io_{1};
  Loop loop_;
  int client_ = -1;
  int server_ = -1;
};

// Sends a body the way a connection does: what is left of it again after
// each part that went, from two buffers (a head and the rest) or from a file
// holding the same bytes.
class Sending {
 public:
  Sending(Connection& c, std::string body, bool fromFile) : c_(c), body_(std::move(body)) {
    if (fromFile) {
      const int fd = ::memfd_create("body", MFD_CLOEXEC);
      EXPECT_EQ(::write(fd, body_.data(), body_.size()), static_cast<ssize_t>(body_.size()));
      file_ = OpenFile::Adopt(fd);
    }
    c_.events.sent = [this](bool ok, std::size_t bytes) {
      waiting_ = false;
      if (!ok) return;
      done_ += bytes;
      Next();
    };
  }
  ~Sending() {
    c_.events.sent = nullptr;
  }

  // Sends until a send has to wait, or the body has gone.
  void Next() {
    while (done_ < body_.size()) {
      const SendResult r = file_ ? c_.transport->SendFile(*file_, done_, body_.size() - done_) : SendRest();
      if (!r.finished) {
        waiting_ = true;
        return;
      }
      if (!r.ok) return;
      done_ += r.sent;
    }
  }

  // Runs the loop until sends stop going out: the socket is full, and the
  // transport waits for room. False if the body went without that.
  bool UntilFull() {
    Next();
    for (std::size_t before = SIZE_MAX; before != done_;) {
      before = done_;
      c_.Poll();
      std::this_thread::sleep_for(20ms);
      c_.Poll();
    }
    return waiting_ && done_ < body_.size();
  }

  bool waiting() const { return waiting_; }
  bool finished() const { return done_ == body_.size(); }
  std::size_t done() const { return done_; }

 private:
  SendResult SendRest() {
    const std::size_t headEnd = 7;
    const std::size_t split = std::max(done_, headEnd);
    std::size_t count = 0;
    if (done_ < headEnd) buffers_[count++] = boost::asio::buffer(body_.data() + done_, headEnd - done_);
    buffers_[count++] = boost::asio::buffer(body_.data() + split, body_.size() - split);
    return c_.transport->Send(std::span<const boost::asio::const_buffer>(buffers_, count));
  }

  Connection& c_;
  const std::string body_;
  std::shared_ptr<OpenFile> file_;
  boost::asio::const_buffer buffers_[2];
  std::size_t done_ = 0;
  bool waiting_ = false;
};

// Bytes that show where each came from: a part sent twice, or lost, shows.
inline std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

struct Source {
  const char* name;
  bool fromFile;
};
inline constexpr Source kSources[] = {{"buffers", false}, {"file", true}};

// What both transports promise of a send that finds the socket full: it
// waits, finishes once the client reads, every byte once and in order, and
// then no longer holds the connection.
inline void ExpectAFullSocketsSendToFinishOnceTheClientMakesRoom(Connection& c, const Source& source) {
  c.NarrowServersSendRoom();
  const std::string body = Body(1 << 20);
  Sending sending(c, body, source.fromFile);
  ASSERT_TRUE(sending.UntilFull()) << "sent " << sending.done() << " bytes without waiting";
  std::string read;
  std::thread client([&] { read = c.Read(body.size()); });
  const bool finished = c.RunUntil([&] { return sending.finished() || c.events.sendFailures > 0; });
  client.join();
  ASSERT_TRUE(finished) << "stuck after " << sending.done() << " bytes";
  EXPECT_EQ(c.events.sendFailures, 0);
  EXPECT_TRUE(read == body) << "the client read " << read.size() << " bytes, not the " << body.size()
                            << " sent, or not as sent";
  EXPECT_EQ(c.events.owner.use_count(), 1) << "a finished send still holds its connection";
}

}  // namespace platform::net::loopback

#endif
