// One connection driven in process over a fake transport, with the time set
// by the test: how it lingers after its last response, how many responses it
// sends before the loop's other connections get a turn, how it reads ahead
// while a response waits for room, and what each time limit does to it.
#include "platform/http/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "fake_transport.h"
#include "platform/http/server_loop.h"
#include "platform/net/loop.h"

namespace platform::http {
namespace {

using net::Wait;
using testing::FakeTransport;
using Phase = Connection::Phase;

const Handler kEcho = [](Response& response, const Request& request) {
  response.written = true;
  response.status = 200;
  response.body.push_back(BodyPiece::Text(std::string(request.method) + " " + request.path));
};

std::string Get(const std::string& path, const std::string& fields = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A connection on a loop of its own that only runs when the test says.
class Client {
 public:
  Client() : loop_(io_, net::TimeLimits{}, false, [](std::string_view) {}), server_(loop_, kEcho) {
    connection_ = std::make_shared<Connection>(server_);
    auto transport = std::make_unique<FakeTransport>(loop_, *connection_);
    transport_ = transport.get();
    connection_->Start(std::move(transport));
  }
  ~Client() {
    connection_.reset();
    server_.Close(std::chrono::seconds(1));
    while (server_.phase() != ServerLoop::Phase::Ended) {
      io_.restart();
      io_.run_one();
    }
  }

  Connection& connection() { return *connection_; }
  FakeTransport& transport() { return *transport_; }
  const net::TimeLimits& limits() const { return loop_.limits(); }

  // The client's bytes arrive and the connection goes as far as it can
  // without the loop.
  void Sends(std::string_view bytes) { ASSERT_TRUE(transport_->Deliver(bytes)) << "not reading"; }
  // The loop's other work runs: what the connection left for later.
  void LoopTurns() {
    io_.restart();
    io_.poll();
  }
  // The loop's clock reads `now`.
  void At(net::TimePoint now) {
    loop_.Tick(now);
    LoopTurns();
  }

 private:
  boost::asio::io_context io_{1};
  net::Loop loop_;
  ServerLoop server_;
  std::shared_ptr<Connection> connection_;
  FakeTransport* transport_ = nullptr;
};

TEST(Connection, AfterItsLastResponseItDropsInputUntilTheClientEndsOrTheLingerRunsOut) {
  for (bool clientEnds : {true, false}) {
    SCOPED_TRACE(clientEnds ? "the client ends its side" : "the linger runs out");
    Client c;
    c.Sends(Get("/a", "Connection: close\r\n") + Get("/never"));
    EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 200"), 1u);
    EXPECT_EQ(c.connection().phase(), Phase::Lingering);
    EXPECT_TRUE(c.transport().outputEnded);
    EXPECT_TRUE(c.connection().receiving()) << "unread input would reset the connection";
    c.Sends(Get("/dropped"));
    EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 200"), 1u);
    EXPECT_FALSE(c.transport().closed);
    if (clientEnds) {
      c.Sends("");
    } else {
      ASSERT_EQ(c.connection().waiting(), Wait::Linger);
      const net::TimePoint since = c.connection().waitingSince();
      c.At(since + c.limits().linger - std::chrono::milliseconds(1));
      EXPECT_FALSE(c.transport().closed);
      c.At(since + c.limits().linger);
    }
    EXPECT_TRUE(c.transport().closed);
    EXPECT_EQ(c.connection().phase(), Phase::Closed);
  }
}

// Closing with unread input would reset the connection; a client that asked
// for the end and sent nothing more leaves none, so it needs no linger.
TEST(Connection, AClientThatAskedForTheEndIsClosedOnceItsResponseIsOut) {
  struct Case {
    const char* what;
    std::string input;
    bool lingers;
  } cases[] = {
      {"Connection: close", Get("/a", "Connection: close\r\n"), false},
      {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", false},
      {"more sent after asking for the end", Get("/a", "Connection: close\r\n") + "GET /b", true},
      {"the server's own decision", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    c.Sends(k.input);
    EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 "), 1u);
    EXPECT_EQ(c.connection().phase(), k.lingers ? Phase::Lingering : Phase::Closed);
    EXPECT_EQ(c.transport().closed, !k.lingers);
  }
}

TEST(Connection, ATurnsWorthOfPipelinedResponsesGoOutThenTheLoopsOtherConnectionsGoFirst) {
  Client c;
  std::string requests;
  for (int i = 0; i < Connection::kTurnLimit + 6; ++i) requests += Get("/" + std::to_string(i));
  c.Sends(requests);
  EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 200"), std::size_t{Connection::kTurnLimit});
  EXPECT_EQ(c.connection().phase(), Phase::Yielded);
  c.LoopTurns();
  EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 200"), std::size_t{Connection::kTurnLimit} + 6);
  EXPECT_EQ(c.connection().phase(), Phase::Reading);
  EXPECT_EQ(c.connection().waiting(), Wait::Idle);
}

TEST(Connection, WhileAResponseWaitsForRoomOneReadIsAheadAndWhatItBringsIsAnsweredAfter) {
  Client c;
  c.transport().holdSends = true;
  c.Sends(Get("/a"));
  EXPECT_EQ(c.connection().phase(), Phase::Responding);
  EXPECT_EQ(c.connection().waiting(), Wait::Send);
  EXPECT_TRUE(c.connection().receiving()) << "the next request is read along with the send";
  c.Sends(Get("/b") + Get("/c"));
  EXPECT_FALSE(c.connection().receiving()) << "a client that does not read gets no more reads";
  EXPECT_EQ(c.transport().sends, 1u);

  c.transport().holdSends = false;
  ASSERT_TRUE(c.transport().FinishHeldSend());
  EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 200"), 3u);
  EXPECT_NE(c.transport().wire.find("GET /c"), std::string::npos);
  EXPECT_EQ(c.connection().phase(), Phase::Reading);
  EXPECT_TRUE(c.connection().receiving());

  // The client ended its side while a response waited: the connection ends
  // once it is out.
  c.transport().holdSends = true;
  c.Sends(Get("/d"));
  c.Sends("");
  c.transport().holdSends = false;
  ASSERT_TRUE(c.transport().FinishHeldSend());
  EXPECT_EQ(Count(c.transport().wire, "HTTP/1.1 200"), 4u);
  EXPECT_TRUE(c.transport().closed);
}

TEST(Connection, EachWayOfKeepingTheServerWaitingHasItsLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::string input;     // sent after the connection starts
    bool holdSends;        // the client reads nothing
    Wait waiting;          // what the connection then waits for
    bool answered408;      // told why before it ends
  } cases[] = {
      {"a new connection that says nothing", "", false, Wait::FirstRequest, false},
      {"a first head that stops", "GET /a HTTP/1.1\r\nHo", false, Wait::FirstHead, true},
      {"a kept connection with no next request", Get("/a"), false, Wait::Idle, false},
      {"a later head that stops", Get("/a") + "GET /b HT", false, Wait::Head, true},
      {"a body that stops", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nabc", false, Wait::Body, true},
      {"a client that reads nothing", Get("/a"), true, Wait::Send, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    c.transport().holdSends = k.holdSends;
    if (!k.input.empty()) c.Sends(k.input);
    const std::string before = c.transport().wire;
    ASSERT_EQ(c.connection().waiting(), k.waiting);
    const net::TimeLimits& l = c.limits();
    const milliseconds limit = k.waiting == Wait::Idle   ? l.idle
                               : k.waiting == Wait::Body ? l.bodyStall
                               : k.waiting == Wait::Send ? l.sendStall
                                                         : l.head;
    // Counted from when the wait began, which the clock may have passed by
    // a tick or two.
    const net::TimePoint since = c.connection().waitingSince();
    c.At(since + limit - milliseconds(1));
    EXPECT_FALSE(c.transport().closed || c.transport().outputEnded) << "ended before its limit";
    c.At(since + limit);
    const std::string after = c.transport().wire.substr(before.size());
    if (k.answered408) {
      EXPECT_TRUE(after.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << after;
      EXPECT_TRUE(c.transport().outputEnded) << "the 408 is the last response";
    } else {
      EXPECT_EQ(after, "");
      EXPECT_TRUE(c.transport().closed);
    }
  }
}

TEST(Connection, AHeadRefusedToMakeRoomIsAnswered431AndTheConnectionEnds) {
  Client c;
  c.Sends("GET /a HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(4096, 'x'));
  ASSERT_EQ(c.connection().waiting(), Wait::FirstHead);
  EXPECT_GT(c.connection().HeldBytes(), 4096u);
  c.connection().ShedHead();
  EXPECT_TRUE(c.transport().wire.starts_with("HTTP/1.1 431 "));
  EXPECT_EQ(c.connection().phase(), Phase::Lingering);
  EXPECT_EQ(c.connection().HeldBytes(), 0u);
}

}  // namespace
}  // namespace platform::http
