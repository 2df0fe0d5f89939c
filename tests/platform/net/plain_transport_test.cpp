// The plain path's receives over real loopback connections, on Linux, where a
// connection waits in its loop's readiness set: input is read whenever it
// comes, before or after the wait began; input beyond what one read takes is
// read on although no new edge announces it; the client's end is told, and
// a connection closed while it waits is told so once, from the loop, and
// lets go of its owner.
#ifdef __linux__

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/net/loop.h"
#include "platform/net/transport.h"

namespace platform::net {
namespace {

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
  void OnSent(bool, std::size_t) override {}
  std::shared_ptr<void> Hold() override { return owner; }

  std::string received;
  int ends = 0;
  int failures = 0;
  std::function<void()> then;  // what the connection does after each report
  std::shared_ptr<int> owner = std::make_shared<int>();
};

// A loopback connection whose server end a plain transport reads on a loop
// without a ring.
class Connection {
 public:
  Connection() : loop_(io_, TimeLimits{}, false) {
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
    EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server_ = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ::close(listener);
    transport = MakeTransport(loop_, AcceptedSocket(server_, false), events);
  }
  ~Connection() {
    transport.reset();
    ::close(client_);
  }

  void Send(const std::string& bytes) {
    EXPECT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() { ::shutdown(client_, SHUT_WR); }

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

  Events events;
  std::unique_ptr<Transport> transport;

 private:
  boost::asio::io_context io_{1};
  Loop loop_;
  int client_ = -1;
  int server_ = -1;
};

struct Timing {
  const char* name;
  bool sentBeforeTheWait;  // otherwise once the transport waits
};

TEST(PlainTransport, InputIsReadWheneverItComes) {
  for (const Timing& t : {Timing{"sent once the transport waits", false},
                          Timing{"sent before the transport waits", true}}) {
    SCOPED_TRACE(t.name);
    Connection c;
    c.Send("first");
    c.transport->Receive();  // a new connection's read, made at once
    ASSERT_EQ(c.events.received, "first");
    std::string expected = "first";
    for (const std::string piece : {"GET /a HTTP/1.1\r\n\r\n", "GET /b HT", "TP/1.1\r\n\r\n", "GET /c HTTP/1.1\r\n\r\n"}) {
      if (t.sentBeforeTheWait) {
        c.Send(piece);
        ASSERT_TRUE(c.AwaitQueued(piece.size()));
        c.transport->Receive();
      } else {
        c.transport->Receive();
        c.Poll();
        c.Send(piece);
      }
      expected += piece;
      ASSERT_TRUE(c.RunUntil([&] { return c.events.received.size() == expected.size(); }))
          << "still waiting after " << c.events.received.size() << " bytes";
      EXPECT_EQ(c.events.received, expected);
    }
  }
}

TEST(PlainTransport, InputBeyondOneReadIsReadOnWithoutAnotherEdge) {
  Connection c;
  c.Send("x");
  c.transport->Receive();
  c.transport->Receive();  // now waiting, with nothing there
  c.Poll();
  // Several times the loop's receive buffer, all there before the loop hears
  // of it: one edge for all of it.
  const std::string large(300 * 1024, 'y');
  c.Send(large);
  ASSERT_TRUE(c.AwaitQueued(large.size()));
  const std::size_t total = 1 + large.size();
  c.events.then = [&] {
    if (c.events.received.size() < total) c.transport->Receive();
  };
  c.transport->Receive();
  ASSERT_TRUE(c.RunUntil([&] { return c.events.received.size() == total; }))
      << "stopped after " << c.events.received.size() << " of " << total << " bytes";
}

TEST(PlainTransport, TheClientsEndIsToldToAWaitingConnection) {
  Connection c;
  c.Send("x");
  c.transport->Receive();
  c.transport->Receive();
  c.Poll();
  c.EndInput();
  ASSERT_TRUE(c.RunUntil([&] { return c.events.ends == 1; }));
  EXPECT_EQ(c.events.failures, 0);
}

TEST(PlainTransport, AConnectionClosedWhileWaitingIsToldOnceFromTheLoopAndLetsGo) {
  Connection c;
  c.Send("x");
  c.transport->Receive();
  c.transport->Receive();
  c.Poll();
  c.transport->Close();
  EXPECT_EQ(c.events.failures, 0) << "told within the call that closed it";
  c.Poll();
  EXPECT_EQ(c.events.failures, 1);
  EXPECT_EQ(c.events.owner.use_count(), 1) << "the transport still holds its connection";
  c.Send("late");
  c.Poll();
  EXPECT_EQ(c.events.failures, 1);
  EXPECT_EQ(c.events.received, "x");
}

}  // namespace
}  // namespace platform::net

#endif
