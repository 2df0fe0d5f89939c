// One loop's part of a stop, driven in process over fake transports: what
// draining does to each kind of connection, when the loop counts as ended,
// and what is left when connections outlive the bound on closing.
#include "platform/http/server_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "fake_transport.h"
#include "platform/http/connection.h"
#include "platform/net/loop.h"

namespace platform::http {
namespace {

using testing::FakeTransport;
using Phase = ServerLoop::Phase;
using std::chrono::hours;
using std::chrono::milliseconds;

const Handler kEcho = [](Response& response, const Request& request) {
  response.written = true;
  response.status = 200;
  response.body.push_back(BodyPiece::Text(request.path));
};

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// A loop that runs only when the test says, with connections the test makes.
// Each is held as a transport's operation would hold it, until its transport
// is closed: then it lets go of the loop once the loop has turned.
class Served {
 public:
  Served()
      : loop_(io_, net::TimeLimits{}, false, [](std::string_view) {}), server_(loop_, kEcho, [this] { ++ended; }) {}
  ~Served() {
    server_.Close(milliseconds(0));
    holds_.clear();
    while (server_.phase() != Phase::Ended) {
      io_.restart();
      io_.run_one();
    }
  }

  ServerLoop& server() { return server_; }

  // A new connection; the client has sent `bytes`.
  FakeTransport& Connect(const std::string& bytes = "", bool holdSends = false) {
    auto connection = std::make_shared<Connection>(server_);
    auto owned = std::make_unique<FakeTransport>(loop_, *connection);
    FakeTransport& transport = *owned;
    transport.holdSends = holdSends;
    connection->Start(std::move(owned));
    holds_.push_back({connection, &transport});
    if (!bytes.empty()) {
      EXPECT_TRUE(transport.Deliver(bytes));
    }
    return transport;
  }
  Connection& Newest() { return *holds_.back().connection; }

  // The loop turns; closed connections let go of it (and their transports
  // go with them).
  void Turn() {
    io_.restart();
    io_.poll();
    closedAndLetGo += static_cast<int>(std::erase_if(holds_, [](const Hold& h) { return h.transport->closed; }));
  }

  // The loop turns; every connection stays held.
  void TurnKeeping() {
    io_.restart();
    io_.poll();
  }

  int ended = 0;           // times the loop said it ended
  int closedAndLetGo = 0;  // connections closed, then let go of by a turn

 private:
  struct Hold {
    std::shared_ptr<Connection> connection;
    FakeTransport* transport;
  };
  boost::asio::io_context io_{1};
  net::Loop loop_;
  ServerLoop server_;
  std::vector<Hold> holds_;
};

TEST(ServerLoop, DrainingEndsEachConnectionOnceItHasNothingUnderWayAndThenTheLoop) {
  Served s;
  // Between requests: one kept alive after its first, one whose turn to
  // read on is due with nothing more held.
  FakeTransport& idle = s.Connect(Get("/a"));
  std::string many;
  for (int i = 0; i < Connection::kTurnLimit; ++i) many += Get("/p");
  FakeTransport& yielded = s.Connect(many);
  ASSERT_EQ(s.Newest().phase(), Connection::Phase::Yielded);
  // Under way: a head half sent, and a response the client does not read.
  FakeTransport& halfway = s.Connect("GET /b HTTP/1.1\r\nHo");
  FakeTransport& stalled = s.Connect(Get("/c"), true);
  ASSERT_TRUE(stalled.HasHeldSend());

  s.server().Drain(hours(1));
  EXPECT_EQ(s.server().phase(), Phase::Draining);
  EXPECT_TRUE(idle.closed);
  EXPECT_TRUE(yielded.closed) << "held nothing of a next request";
  EXPECT_FALSE(halfway.closed || halfway.outputEnded);
  EXPECT_FALSE(stalled.closed || stalled.outputEnded);
  s.Turn();
  EXPECT_EQ(s.server().Connections(), 2u);

  // The request under way is answered, and is the connection's last.
  const std::size_t before = halfway.wire.size();
  ASSERT_TRUE(halfway.Deliver("st: x\r\n\r\n"));
  const std::string last = halfway.wire.substr(before);
  EXPECT_TRUE(last.starts_with("HTTP/1.1 200")) << last;
  EXPECT_NE(last.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(halfway.outputEnded);
  // So is the response under way, whose head, sent before the stop, had
  // promised more.
  stalled.holdSends = false;
  ASSERT_TRUE(stalled.FinishHeldSend());
  EXPECT_TRUE(stalled.wire.starts_with("HTTP/1.1 200")) << stalled.wire;
  EXPECT_EQ(stalled.wire.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(stalled.outputEnded);

  // Each ends as the client reads the end; the loop ends with the last.
  ASSERT_TRUE(halfway.Deliver(""));
  s.Turn();
  EXPECT_EQ(s.ended, 0);
  ASSERT_TRUE(stalled.Deliver(""));
  s.Turn();
  EXPECT_EQ(s.server().Connections(), 0u);
  EXPECT_EQ(s.server().phase(), Phase::Ended);
  EXPECT_EQ(s.ended, 1);
}

TEST(ServerLoop, ALoopWithNothingUnderWayEndsAsItBeginsToDrain) {
  for (bool withIdle : {false, true}) {
    SCOPED_TRACE(withIdle ? "an idle connection" : "no connection");
    Served s;
    if (withIdle) s.Connect(Get("/a"));
    s.server().Drain(hours(1));
    s.Turn();
    EXPECT_EQ(s.server().phase(), Phase::Ended);
    EXPECT_EQ(s.ended, 1);
  }
}

// Past the bound on draining, or asked to end at once, the loop closes what
// is left; a connection that outlives the bound on closing leaves the loop
// ended with it still counted, and its later end is not a second one.
TEST(ServerLoop, WhatIsLeftIsClosedAndTheLoopEndsOnceItLetsGoOrTheBoundPasses) {
  struct Case {
    const char* what;
    bool drainFirst;  // Drain with a bound that has passed, else Close at once
    bool lettingGo;   // the closed connection lets go of the loop
  } cases[] = {
      {"the bound on draining passes", true, true},
      {"a second request", false, true},
      {"a connection outlives the bound on closing", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Served s;
    FakeTransport& stalled = s.Connect(Get("/c"), true);
    if (k.drainFirst) {
      s.server().Drain(milliseconds(0));
      EXPECT_FALSE(stalled.closed);
    } else {
      s.server().Drain(hours(1));
      s.server().Close(k.lettingGo ? hours(1) : milliseconds(0));
    }
    if (k.lettingGo) {
      s.Turn();
      s.Turn();
      EXPECT_EQ(s.closedAndLetGo, 1);  // the stalled one, gone with its transport
    } else {
      s.TurnKeeping();
      EXPECT_TRUE(stalled.closed);
    }
    EXPECT_EQ(s.server().phase(), Phase::Ended);
    EXPECT_EQ(s.server().Connections(), k.lettingGo ? 0u : 1u);
    EXPECT_EQ(s.ended, 1);
    s.Turn();
    EXPECT_EQ(s.server().Connections(), 0u);
    EXPECT_EQ(s.ended, 1);
  }
}

}  // namespace
}  // namespace platform::http
