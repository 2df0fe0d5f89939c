// The HTTP/1 conversation of one connection, without a socket: requests read
// one after another from whatever pieces the bytes arrive in, each answered in
// order, and the connection kept or ended as the requests and the server's
// limits say.
#include "platform/http/exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "conversation.h"
#include "platform/net/loop.h"

namespace platform::http {
namespace {

using testing::Conversation;
using testing::Converse;

// Answers every request with its method and path, so each response shows
// which request it belongs to.
const Handler kEcho = [](Response& answer, const Request& request) {
  answer.written = true;
  answer.status = 200;
  // The text is added for HEAD as well, so a HEAD case shows whether the body is left off on the
  // way out.
  answer.body.push_back(BodyPiece::Text(std::string(request.method) + " " + request.path));
};

// An exchange driven by hand, on a loop that is never run.
struct HandDriven {
  boost::asio::io_context io{1};
  net::Loop loop{io, net::TimeLimits{}, false, [](std::string_view) {}};
  ExchangePool pool;
  Exchange exchange{kEcho, pool, loop};
};

std::string Status(const std::string& response) { return response.substr(0, response.find("\r\n")); }
// The response must hold a whole head, since the 4 steps over the line end and blank line that
// close it.
std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }
// The line end in front ties the match to the start of a field line, and the spelling is matched
// exactly, case included.
bool Closes(const std::string& response) {
  return response.find("\r\nConnection: close\r\n") != std::string::npos;
}

struct Expected {
  std::string status;
  std::string body;  // checked unless "*"
};

struct Case {
  const char* what;
  std::string input;
  std::vector<Expected> responses;
  bool closed;  // the server ends the connection (after the client ended its own, or before)
};

// Every case holds read in one piece, read a byte at a time, and with sends
// of a few bytes: how the bytes travel must change nothing.
TEST(Exchange, RequestsAreAnsweredInOrderHoweverTheirBytesArrive) {
  // In the first case the POST body is 11 bytes that look like the start of a request. Were they
  // not consumed as a body, they would run into the PUT line and spoil the requests after it. The
  // HEAD answer is expected to be empty; since the splitter gives it no body, stray body bytes
  // would show up as one more response and fail the count.
  const Case cases[] = {
      {"pipelined, with bodies of both kinds",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
       "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nGET /x HTTP"
       "PUT /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
       "HEAD /d HTTP/1.1\r\nHost: x\r\n\r\n",
       {{"HTTP/1.1 200 OK", "GET /a"}, {"HTTP/1.1 200 OK", "POST /b"}, {"HTTP/1.1 200 OK", "PUT /c"},
        {"HTTP/1.1 200 OK", ""}},
       true},
      {"HTTP/1.0 ends after its answer", "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
       {{"HTTP/1.1 200 OK", "GET /a"}}, true},
      {"HTTP/1.0 asking to keep alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
       {{"HTTP/1.1 200 OK", "GET /a"}, {"HTTP/1.1 200 OK", "GET /b"}}, true},
      {"Connection: close", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n",
       {{"HTTP/1.1 200 OK", "GET /a"}}, true},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\nHost: x\r\n\r\n",
       {{"HTTP/1.1 200 OK", "GET /a"}, {"HTTP/1.1 400 Bad Request", "400 Bad Request"}}, true},
      {"a malformed request ends the connection, and what follows is never read",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/9.9\r\nHost: x\r\n\r\nGET /c HTTP/1.1\r\nHost: x\r\n\r\n",
       {{"HTTP/1.1 200 OK", "GET /a"}, {"HTTP/1.1 400 Bad Request", "400 Bad Request"}}, true},
      {"a target that cannot be decoded", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       {{"HTTP/1.1 400 Bad Request", "400 Bad Request"}}, true},
      {"input ends inside a head", "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHo",
       {{"HTTP/1.1 200 OK", "GET /a"}, {"HTTP/1.1 400 Bad Request", "400 Bad Request"}}, true},
      {"input ends inside a body", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
       {{"HTTP/1.1 400 Bad Request", "400 Bad Request"}}, true},
      {"input ends between requests", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", {{"HTTP/1.1 200 OK", "GET /a"}}, true},
  };
  for (const Case& c : cases) {
    struct Delivery {
      std::size_t readSize, sendLimit;
    } deliveries[] = {{0, 0}, {1, 0}, {7, 3}};
    for (const Delivery& d : deliveries) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(d.readSize) + ", sends of " +
                   std::to_string(d.sendLimit));
      Conversation got = Converse(kEcho, c.input, d.readSize, true, d.sendLimit);
      // This has to stop the test on a mismatch, because the loop below indexes both lists by the
      // same `i`.
      ASSERT_EQ(got.responses.size(), c.responses.size());
      for (std::size_t i = 0; i < c.responses.size(); ++i) {
        EXPECT_EQ(Status(got.responses[i]), c.responses[i].status) << i;
        EXPECT_EQ(Body(got.responses[i]), c.responses[i].body) << i;
        // Only an answer after which the server ends an HTTP/1.1 connection
        // says so.
        if (i + 1 < c.responses.size()) {
          // The last answer is left out because it may go either way: after "Connection: close"
          // the server ends the connection itself, while in "input ends between requests" the
          // client does.
          EXPECT_FALSE(Closes(got.responses[i])) << i;
        }
      }
      EXPECT_EQ(got.closed, c.closed);
    }
  }
}

// A body whose length the server cannot be sure of must never be read as
// requests: each case's body is itself a request, and the request after it
// shows whether the connection went on. Refused heads get 400, and nothing
// after them is read.
TEST(Exchange, FramingAndHostAreRefusedWhereTheBodyOrTheHostIsInDoubt) {
  // These 35 bytes are a complete request. A server that took a doubtful POST to have no body
  // would answer them as a request of their own, and the extra response would fail the count.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // One chunk of 3 bytes and the closing chunk, 13 bytes in all. The row that adds
  // "Content-Length: 5" makes the two framings disagree: by length the body would end after "3",
  // its line end and "ab", in the middle of the chunk.
  const std::string chunkedBody = "3\r\nabc\r\n0\r\n\r\n";
  struct Row {
    const char* what;
    std::string head;  // request line and fields, without the blank line
    std::string body;
    // True means a 200 and a connection that goes on to answer the next request; false means a
    // single 400, after which the connection ends.
    bool accepted;
  } rows[] = {
      {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked", chunkedBody, true},
      {"chunked in capitals", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED", chunkedBody, true},
      {"chunked after another coding", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked",
       chunkedBody, true},
      {"codings over two lines, chunked last",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked", chunkedBody, true},
      {"a trailer that says close, which only the head may say",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n0\r\nConnection: close\r\n\r\n",
       true},
      {"empty list elements", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ,gzip, ,chunked", chunkedBody,
       true},
      {"gzip alone", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip", smuggled, false},
      {"identity", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity", smuggled, false},
      {"chunked, then identity", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity",
       chunkedBody + smuggled, false},
      {"chunked on the first line, gzip on the second",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip", chunkedBody,
       false},
      {"chunked twice", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked", chunkedBody, false},
      {"xchunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked", smuggled, false},
      {"chunked with a parameter", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;x=1", chunkedBody,
       false},
      {"an empty Transfer-Encoding", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ", smuggled, false},
      {"a coding that is no token", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gz\"ip, chunked",
       chunkedBody, false},
      {"gzip with a length",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: " +
           std::to_string(smuggled.size()),
       smuggled, false},
      {"chunked with a length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked",
       chunkedBody, false},
      {"chunked in HTTP/1.0", "POST /a HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked",
       chunkedBody, false},

      {"a host name", "GET /a HTTP/1.1\r\nHost: example.org", "", true},
      {"a name and port", "GET /a HTTP/1.1\r\nHost: 127.0.0.1:8080", "", true},
      {"an address in brackets", "GET /a HTTP/1.1\r\nHost: [::1]:8080", "", true},
      {"a percent-escape and an empty port", "GET /a HTTP/1.1\r\nHost: ex%41mple:", "", true},
      {"two Host lines", "GET /a HTTP/1.1\r\nHost: x\r\nHost: x", "", false},
      {"an empty Host", "GET /a HTTP/1.1\r\nHost: ", "", false},
      {"a blank in the host", "GET /a HTTP/1.1\r\nHost: a b", "", false},
      {"a path in the host", "GET /a HTTP/1.1\r\nHost: x/y", "", false},
      {"user information", "GET /a HTTP/1.1\r\nHost: u@x", "", false},
      {"a port that is no number", "GET /a HTTP/1.1\r\nHost: x:80x", "", false},
      {"an unclosed bracket", "GET /a HTTP/1.1\r\nHost: [::1", "", false},
      {"a bad escape", "GET /a HTTP/1.1\r\nHost: x%4", "", false},
      {"HTTP/1.0 with no Host", "GET /a HTTP/1.0\r\nConnection: keep-alive", "", true},
      {"HTTP/1.0 with two", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\nHost: x\r\nHost: y", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The follow-up request uses the row's own version. In HTTP/1.0 it must ask to be kept alive,
    // or the connection would end after its answer and the check that an accepted row stays open
    // would fail.
    const std::string next = r.head.find("HTTP/1.0") != std::string::npos
                                 ? "GET /next HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                 : "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string input = r.head + "\r\n\r\n" + r.body + next;
    for (std::size_t readSize : {std::size_t{0}, std::size_t{1}}) {
      // The client does not end its side here, so `closed` reports the server's own decision. With
      // the input ended, accepted rows would come out closed too.
      Conversation got = Converse(kEcho, input, readSize, false);
      // Every row reports, so a fault shows in all the rows it touches.
      EXPECT_EQ(got.responses.size(), r.accepted ? 2u : 1u);
      // The checks in this loop do not stop the test, so the sizes are tested before indexing; a
      // row with no response has already failed the count above.
      if (got.responses.empty()) continue;
      if (r.accepted) {
        EXPECT_EQ(Status(got.responses[0]), "HTTP/1.1 200 OK");
        if (got.responses.size() == 2) {
          // Seeing /next as the second answer proves that the body was consumed to its exact end.
          // In the trailer row it also proves that the "close" after the last chunk was not
          // obeyed.
          EXPECT_EQ(Body(got.responses[1]), "GET /next");
        }
        EXPECT_FALSE(got.closed);
      } else {
        EXPECT_EQ(Status(got.responses[0]), "HTTP/1.1 400 Bad Request");
        EXPECT_TRUE(Closes(got.responses[0]));
        EXPECT_TRUE(got.closed);
      }
    }
  }
}

// The client announces 5 bytes and holds them back until it is told to go on. The handler's answer
// is the one response, with no interim 100 before it, which the splitter would have listed
// separately. The connection has to end because the server could not tell whether the next bytes
// were the promised body or a new request.
TEST(Exchange, AClientWaitingForContinueIsAnsweredAtOnceAndTheConnectionEnds) {
  Conversation got = Converse(kEcho,
                              "PUT /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
                              0, false);
  ASSERT_EQ(got.responses.size(), 1u);
  EXPECT_EQ(Body(got.responses[0]), "PUT /up");
  EXPECT_TRUE(Closes(got.responses[0]));
  EXPECT_TRUE(got.closed);

}

TEST(Exchange, HeadsOverTheLimitAreRefusedAndTheInputHeldStaysBounded) {
  // The value alone is as long as the limit, so the request line and field names around it push
  // the head over.
  std::string huge = "GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(Exchange::kHeaderLimit, 'b') + "\r\n\r\n";
  Conversation got = Converse(kEcho, huge, 64 * 1024);
  ASSERT_EQ(got.responses.size(), 1u);
  EXPECT_EQ(Status(got.responses[0]), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(got.closed);

  // A head that never ends is refused once it passes the limit, however it
  // arrives, rather than held without end.
  HandDriven driven;
  Exchange& exchange = driven.exchange;
  // No blank line ever follows, so the exchange cannot take this head as complete and has to
  // decide by size.
  std::string endless = "GET /a HTTP/1.1\r\nHost: x\r\n";
  Exchange::Action action = exchange.Take(endless);
  std::string line = "X-More: " + std::string(1000, 'm') + "\r\n";
  // Each line is 1010 bytes, so 2000 rounds offer about 2 MB. The bound makes a missing limit fail
  // the check below instead of looping for ever.
  for (int i = 0; action == Exchange::Action::NeedInput && i < 2000; ++i) action = exchange.Take(line);
  // A refusal is itself a response, so the exchange asks to respond just as it does for a good
  // request.
  EXPECT_EQ(action, Exchange::Action::Respond);
  EXPECT_TRUE(exchange.CloseAfterResponse());
  EXPECT_LE(exchange.HeldSize(), Exchange::kHeldLimit);
}

TEST(Exchange, InputThatArrivesWhileAResponseGoesOutIsReadAfterIt) {
  HandDriven driven;
  Exchange& exchange = driven.exchange;
  // The first request is complete and the second breaks off inside its version. Take answers for
  // /a and holds the tail "GET /b HT".
  ASSERT_EQ(exchange.Take("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HT"), Exchange::Action::Respond);
  // These bytes must join the held tail in order, making "HT" and "TP/1.1" one version again. They
  // are kept and not parsed, because the response to /a is still current.
  exchange.KeepForNext("TP/1.1\r\nHost: x\r\n\r\n");
  // The response to /a is declared sent without being gathered, as its bytes do not matter here.
  // This comes before Next, which then parses what was held and needs no new input.
  exchange.ResponseSent();
  ASSERT_EQ(exchange.Next(), Exchange::Action::Respond);
  OutgoingResponse& out = exchange.Outgoing();
  std::string wire;
  // Plays the transport by hand: Gather offers buffers while there is something to send, the bytes
  // are copied out, and Sent reports how many were taken. Here that is all of them; a socket with
  // little room would report fewer.
  while (out.Gather() == OutgoingResponse::Next::Send) {
    std::size_t n = 0;
    for (const auto& b : out.Buffers()) {
      wire.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    out.Sent(n);
  }
  EXPECT_EQ(Body(wire), "GET /b");
  exchange.ResponseSent();
  EXPECT_EQ(exchange.Next(), Exchange::Action::NeedInput);
  // Nothing may be left over: both requests were consumed whole, including the part that arrived
  // early.
  EXPECT_EQ(exchange.HeldSize(), 0u);
}

}  // namespace
}  // namespace platform::http
