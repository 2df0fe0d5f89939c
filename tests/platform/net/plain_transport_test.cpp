// The plain path's receives over real loopback connections, on Linux, where a
// connection waits in its loop's readiness set: input is read whenever it
// comes, before or after the wait began; input beyond what one read takes is
// read on although no new edge announces it; the client's end and its reset
// are told apart, and a connection closed while it waits is told so once,
// from the loop, and lets go of its owner. Sends that find the socket full
// finish once the client makes room, and closing lets go of the descriptor
// exactly once, whether or not a wait had to go through the library.
#ifdef __linux__

#include <fcntl.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/net/loop.h"
#include "platform/net/transport.h"
#include "loopback_connection.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using loopback::Body;
using loopback::Connection;
using loopback::Events;
using loopback::kSources;
using loopback::Sending;
using loopback::Source;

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

struct Leaving {
  const char* name;
  bool reset;              // otherwise the client ends its side
  bool whileWaiting;       // otherwise before the connection's first read
};

// An end is an empty receive; a reset is a failure, never taken for an end.
TEST(PlainTransport, HowTheClientLeftIsToldAsItIs) {
  for (const Leaving& l : {Leaving{"ends before the first read", false, false},
                           Leaving{"resets before the first read", true, false},
                           Leaving{"ends while the connection waits", false, true},
                           Leaving{"resets while the connection waits", true, true}}) {
    SCOPED_TRACE(l.name);
    Connection c;
    std::string expected;
    if (l.whileWaiting) {
      c.Send("x");
      c.transport->Receive();
      c.transport->Receive();
      c.Poll();
      expected = "x";
    }
    if (l.reset) {
      c.Reset();
    } else {
      c.EndInput();
    }
    if (l.whileWaiting) {
      ASSERT_TRUE(c.RunUntil([&] { return c.events.ends + c.events.failures > 0; }));
    } else {
      ASSERT_TRUE(c.AwaitServerReadable());
      c.transport->Receive();
    }
    EXPECT_EQ(c.events.ends, l.reset ? 0 : 1);
    EXPECT_EQ(c.events.failures, l.reset ? 1 : 0);
    EXPECT_EQ(c.events.received, expected);
  }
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

TEST(PlainTransport, ASendThatFindsTheSocketFullFinishesOnceTheClientMakesRoom) {
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    Connection c;
    ExpectAFullSocketsSendToFinishOnceTheClientMakesRoom(c, source);
  }
}

TEST(PlainTransport, OutputEndedIsTheClientsEndWhileInputGoesOn) {
  Connection c;
  c.Send("first");
  c.transport->Receive();
  c.transport->EndOutput();
  EXPECT_TRUE(c.SeesEnd());
  c.Send("more");
  c.transport->Receive();
  ASSERT_TRUE(c.RunUntil([&] { return c.events.received == "firstmore"; }));
  EXPECT_EQ(c.events.failures, 0);
}

struct Closing {
  const char* name;
  const Source* waiting;  // the send whose wait for room made the library's socket; none made it
};

// The descriptor's number is taken again once it is let go: closed a second
// time, the new owner would lose it; never closed, it would not be free.
TEST(PlainTransport, ClosingLetsGoOfTheDescriptorOnceAndFailsWhatWaits) {
  for (const Closing& k : {Closing{"before any wait", nullptr},
                           Closing{"while a send of buffers waits for room", &kSources[0]},
                           Closing{"while a send of a file waits for room", &kSources[1]}}) {
    SCOPED_TRACE(k.name);
    Connection c;
    c.NarrowServersSendRoom();
    std::optional<Sending> sending;
    if (k.waiting != nullptr) {
      sending.emplace(c, Body(1 << 20), k.waiting->fromFile);
      ASSERT_TRUE(sending->UntilFull());
    }
    c.transport->Close();
    EXPECT_EQ(c.events.sendFailures, 0) << "told within the call that closed it";
    c.Poll();
    EXPECT_EQ(c.events.sendFailures, k.waiting != nullptr ? 1 : 0);
    if (sending) {
      EXPECT_FALSE(sending->waiting());
    }
    EXPECT_EQ(c.events.owner.use_count(), 1) << "the transport still holds its connection";

    const int number = c.serverDescriptor();
    const int taker = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, number);
    EXPECT_EQ(taker, number) << "the descriptor is still open";
    const boost::asio::const_buffer late[] = {boost::asio::buffer("late", 4)};
    const SendResult sent = c.transport->Send(late);
    EXPECT_TRUE(sent.finished && !sent.ok);
    c.transport->Receive();
    c.Poll();
    EXPECT_EQ(c.events.failures, 1);
    c.transport.reset();
    EXPECT_NE(::fcntl(taker, F_GETFD), -1) << "closed again by the transport";
    ::close(taker);
  }
}

}  // namespace
}  // namespace platform::net

#endif
