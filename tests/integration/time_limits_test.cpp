// Every way a client can keep the server waiting ends after its limit, with
// the limits made short through the setting tests use. Each wait is checked
// both ways: a client inside the limit is served, one past it is let go.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "integration/quillet_process.h"

namespace quillet::testing {
namespace {

using std::chrono::milliseconds;

// Every limit, in milliseconds; deadlines are looked at every tenth of it.
constexpr int kLimitMs = 500;
// Well past a limit, however busy the machine: a wait that ends in this time
// is the limit at work, not a hang.
constexpr milliseconds kPastLimit(10'000);

class TimeLimits : public ServerSuite<TimeLimits> {
 public:
  static void MakeSite(const TempFolder& site) {
    site.Write("a.txt", "alpha");
    site.Write("big.bin", std::string(32 << 20, 'b'));
  }
  static ServerOptions Options() {
    ServerOptions o;
    o.environment = {{"QUILLET_TIME_LIMIT_MS", std::to_string(kLimitMs)}};
    return o;
  }
};

TEST_F(TimeLimits, ARequestCutOffMidwayIsAnswered408AndTheConnectionEnds) {
  const char* starts[] = {
      "GET /a.txt HTTP/1.1\r\nHo",                                         // half a head
      "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",  // a body that stops
      "PUT /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
  };
  for (const char* start : starts) {
    SCOPED_TRACE(start);
    Client c(Port());
    ASSERT_TRUE(c.connected());
    c.Send(start);
    bool closed = false;
    const std::string got = c.ReadUntilClosed(kPastLimit, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 408 Request Timeout");
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  }
}

TEST_F(TimeLimits, ConnectionsWaitingForNothingAreClosedQuietly) {
  Client fresh(Port());
  Client idle(Port());
  ASSERT_TRUE(fresh.connected() && idle.connected());
  idle.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Read().body, "alpha");
  for (Client* c : {&fresh, &idle}) {
    bool closed = false;
    EXPECT_EQ(c->ReadUntilClosed(kPastLimit, &closed), "");
    EXPECT_TRUE(closed);
  }
}

// Each piece comes well within the limit, though all of them together take
// several limits: a head is timed as a whole from its first byte, so it is
// kept short; a body and an idle wait restart with every piece and answer.
TEST_F(TimeLimits, AClientThatKeepsComingIsNeverCutOff) {
  Client c(Port());
  ASSERT_TRUE(c.connected());
  const milliseconds gap(kLimitMs / 4);
  for (int request = 0; request < 3; ++request) {
    c.Send("POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n");
    for (int piece = 0; piece < 8; ++piece) {
      std::this_thread::sleep_for(gap);
      c.Send("x");
    }
    Response r = c.Read();
    ASSERT_TRUE(r.ok) << "request " << request;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "alpha");
    std::this_thread::sleep_for(gap);  // idle, but not for long
  }
}

// A client with a small window that stops reading holds the send back; once
// the send has made no progress for the limit, the connection goes. One that
// reads a little at a time keeps the send moving and gets its whole file.
TEST_F(TimeLimits, ASendThatMakesNoProgressEndsButASlowReaderIsServed) {
  const std::string ask = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  {
    Client stalled(Port(), false, 4096);
    ASSERT_TRUE(stalled.connected());
    stalled.Send(ask);
    std::this_thread::sleep_for(milliseconds(kLimitMs * 4));
    bool closed = false;
    const std::string got = stalled.ReadUntilClosed(kPastLimit, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), std::size_t{32} << 20);
  }
  {
    Client slow(Port(), false, 64 * 1024);
    ASSERT_TRUE(slow.connected());
    slow.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0\r\n\r\n");
    ASSERT_EQ(slow.Read().status, 206);
    slow.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-2097151\r\n\r\n");
    std::string got;
    while (got.size() < (std::size_t{2} << 20)) {
      std::this_thread::sleep_for(milliseconds(kLimitMs / 4));
      const std::string piece = slow.ReadBytes(256 * 1024, milliseconds(kLimitMs * 10));
      if (piece.empty()) break;
      got += piece;
    }
    EXPECT_GE(got.size(), std::size_t{2} << 20) << "the slow reader was cut off";
  }
}

}  // namespace
}  // namespace quillet::testing
