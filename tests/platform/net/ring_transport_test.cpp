// The ring path's receives over real loopback connections: from a kept
// connection's second read on, reads stay queued in the ring between
// requests, so bytes, an end or a reset can come while no receive is asked
// for. They must reach the connection at its next receive, in order and
// told as they were, never unasked; a connection closed with reads queued
// lets go of its owner, and is told of a failure only where it asked. Sends
// that find the socket full, of buffers through the ring's own send and of a
// file by a call of the transport's own that waits in the ring for room,
// finish once the client makes room, and a connection closed meanwhile is
// told once, from the loop, and lets go of its descriptor once. Skipped
// where the system gives no ring.
#ifdef __linux__

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "loopback_connection.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using loopback::Body;
using loopback::Connection;
using loopback::kSources;
using loopback::Sending;
using loopback::Source;

// Brings a ring connection past its first reads, leaving reads queued in
// the ring and none asked for: "first" comes by the read made at once,
// "second" by the ring's first read, "third" by the reads that stay queued.
bool ReadPastTheFirstReads(Connection& c) {
  c.Send("first");
  c.transport->Receive();
  std::string expected = "first";
  for (const std::string piece : {"second", "third"}) {
    c.transport->Receive();
    c.Poll();
    c.Send(piece);
    expected += piece;
    if (!c.RunUntil([&] { return c.events.received == expected; })) return false;
  }
  return true;
}

// The client's end of `c`: among this process's descriptors, the socket
// whose own address is the server end's peer; -1 if there is none.
int ClientEndOf(const Connection& c) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(c.serverDescriptor(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in own{};
    length = sizeof own;
    if (fd != c.serverDescriptor() && ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 &&
        length == sizeof own && own.sin_family == AF_INET && own.sin_port == peer.sin_port &&
        own.sin_addr.s_addr == peer.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// Until the server's side has acknowledged every byte `client` sent: they
// are then in the server's socket, or a read queued in the ring has taken
// them. False if that never comes.
bool AwaitAcknowledged(int client) {
  for (int i = 0; i < 500; ++i) {
    int unacknowledged = -1;
    if (::ioctl(client, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Bytes that wait unread in the server's socket.
int Unread(const Connection& c) {
  int unread = -1;
  return ::ioctl(c.serverDescriptor(), FIONREAD, &unread) == 0 ? unread : -1;
}

TEST(RingTransport, BytesThatComeUnaskedWaitForTheNextReceiveInOrder) {
  Connection c(true);
  if (!c.HasRing()) GTEST_SKIP() << "no ring on this system";
  ASSERT_TRUE(ReadPastTheFirstReads(c));
  const int client = ClientEndOf(c);
  ASSERT_GE(client, 0) << "the client's end is not among the descriptors";
  // Two sends while nothing is asked: the first the reads still queued in
  // the ring take, and they may stop; the second may come before they have
  // stopped, or wait in the socket.
  c.Send("fourth");
  ASSERT_TRUE(AwaitAcknowledged(client)) << "\"fourth\" never reached the server's end";
  ASSERT_TRUE(c.RunUntil([&] { return Unread(c) == 0; })) << "the ring's queued reads never took \"fourth\"";
  c.RunFor(100ms);
  c.Send("fifth");
  ASSERT_TRUE(AwaitAcknowledged(client)) << "\"fifth\" never reached the server's end";
  c.RunFor(100ms);
  EXPECT_EQ(c.events.received, "firstsecondthird") << "reported without a receive";
  const std::string expected = "firstsecondthirdfourthfifthsixth";
  c.events.then = [&] {
    if (c.events.received.size() < expected.size() && c.events.failures == 0) c.transport->Receive();
  };
  c.transport->Receive();
  c.Send("sixth");
  ASSERT_TRUE(c.RunUntil([&] { return c.events.received.size() >= expected.size(); }))
      << "stopped at \"" << c.events.received << "\"";
  EXPECT_EQ(c.events.received, expected);
  EXPECT_EQ(c.events.failures, 0);
}

struct Leaving {
  const char* name;
  bool reset;       // otherwise the client ends its side
  bool withBytes;   // bytes came unasked just before
};

TEST(RingTransport, AnEndOrResetThatComesUnaskedIsToldAtTheNextReceive) {
  for (const Leaving& l : {Leaving{"ends", false, false}, Leaving{"resets", true, false},
                           Leaving{"sends, then ends", false, true}}) {
    SCOPED_TRACE(l.name);
    Connection c(true);
    if (!c.HasRing()) GTEST_SKIP() << "no ring on this system";
    ASSERT_TRUE(ReadPastTheFirstReads(c));
    std::string expected = "firstsecondthird";
    if (l.withBytes) {
      c.Send("last");
      expected += "last";
    }
    if (l.reset) {
      c.Reset();
    } else {
      c.EndInput();
    }
    // The end comes after the bytes: once it is at the server's end, so
    // are they.
    ASSERT_TRUE(c.AwaitServerReadable()) << "the client's end never reached the server's";
    c.RunFor(100ms);
    EXPECT_EQ(c.events.ends + c.events.failures, 0) << "told without a receive";
    c.events.then = [&] {
      if (c.events.ends + c.events.failures == 0) c.transport->Receive();
    };
    c.transport->Receive();
    ASSERT_TRUE(c.RunUntil([&] { return c.events.ends + c.events.failures > 0; }));
    EXPECT_EQ(c.events.received, expected);
    EXPECT_EQ(c.events.ends, l.reset ? 0 : 1);
    EXPECT_EQ(c.events.failures, l.reset ? 1 : 0);
  }
}

TEST(RingTransport, AConnectionClosedWithReadsQueuedLetsGoAndIsToldOnlyWhereItAsked) {
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "a receive asked for" : "no receive asked for");
    Connection c(true);
    if (!c.HasRing()) GTEST_SKIP() << "no ring on this system";
    ASSERT_TRUE(ReadPastTheFirstReads(c));
    if (asked) {
      c.transport->Receive();
      c.Poll();
    }
    c.transport->Close();
    EXPECT_EQ(c.events.failures, 0) << "told within the call";
    ASSERT_TRUE(c.RunUntil([&] { return c.events.owner.use_count() == 1; })) << "the owner is still held";
    c.RunFor(50ms);
    EXPECT_EQ(c.events.failures, asked ? 1 : 0);
    EXPECT_EQ(c.events.received, "firstsecondthird");
  }
}

TEST(RingTransport, ASendThatFindsTheSocketFullFinishesOnceTheClientMakesRoom) {
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    Connection c(true);
    if (!c.HasRing()) GTEST_SKIP() << "no ring on this system";
    ExpectAFullSocketsSendToFinishOnceTheClientMakesRoom(c, source);
  }
}

// The descriptor's number is taken again once it is let go: closed a second
// time, the new owner would lose it; never closed, it would not be free.
TEST(RingTransport, ClosingWhileASendWaitsForRoomFailsItOnceFromTheLoopAndLetsGo) {
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    Connection c(true);
    if (!c.HasRing()) GTEST_SKIP() << "no ring on this system";
    c.NarrowServersSendRoom();
    Sending sending(c, Body(1 << 20), source.fromFile);
    ASSERT_TRUE(sending.UntilFull());
    c.transport->Close();
    EXPECT_EQ(c.events.sendFailures, 0) << "told within the call that closed it";
    ASSERT_TRUE(c.RunUntil([&] { return c.events.owner.use_count() == 1; })) << "the owner is still held";
    c.RunFor(50ms);
    EXPECT_EQ(c.events.sendFailures, 1);
    EXPECT_FALSE(sending.waiting());

    const int number = c.serverDescriptor();
    const int taker = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, number);
    EXPECT_EQ(taker, number) << "the descriptor is still open";
    c.transport.reset();
    EXPECT_NE(::fcntl(taker, F_GETFD), -1) << "closed again by the transport";
    ::close(taker);
  }
}

}  // namespace
}  // namespace platform::net

#endif
