// How the server treats connections: keep-alive, pipelining, request bodies,
// HTTP/1.0, malformed and oversized requests, and both address families.
#include <gtest/gtest.h>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

// Sends hand-written HTTP bytes to one running server and checks status, body, the Connection
// header and whether the socket then closes. MakeSite writes two small files whose different
// contents show which request an answer belongs to. The tests share that server and folder, so a
// file one test adds stays there for the next. Most tests open their own Client, since framing and
// closing are properties of a single connection, and Fetch serves where one exchange is enough.
class Connections : public ServerSuite<Connections> {
 public:
  static void MakeSite(const TempFolder& site) {
    site.Write("a.txt", "alpha");
    site.Write("b.txt", "bravo");
  }
};

TEST_F(Connections, PipelinedRequestsWithBodiesAreAnsweredInOrder) {
  Client c(Port());
  // The POST body is exactly the 11 bytes "GET /a.txt ", so a server that failed to skip it would
  // read it as the start of another request. The chunked PUT carries "abc" and must be consumed up
  // to its zero chunk before the last GET can be found.
  c.Send(
      "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nGET /a.txt "
      "PUT /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n"
      "GET /b.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  for (std::string want : {"alpha", "bravo", "alpha", "bravo"}) {
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, want);
    EXPECT_FALSE(r.Has("Connection"));
  }
}

TEST_F(Connections, ManyPipelinedRequestsOnOneConnection) {
  Client c(Port());
  std::string batch;
  for (int i = 0; i < 500; ++i) batch += "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  c.Send(batch);
  for (int i = 0; i < 500; ++i) {
    Response r = c.Read();
    // Stops at the first missing answer, as each further Read could wait five seconds.
    ASSERT_TRUE(r.ok) << i;
    ASSERT_EQ(r.body, "alpha") << i;
  }
}

TEST_F(Connections, Http10ClosesUnlessAskedToKeepAlive) {
  Client once(Port());
  once.Send("GET /a.txt HTTP/1.0\r\n\r\n");
  Response r = once.Read();
  EXPECT_EQ(r.body, "alpha");
  EXPECT_TRUE(once.ClosedByPeer());

  Client kept(Port());
  kept.Send("GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  Response first = kept.Read();
  EXPECT_EQ(first.Get("Connection"), "keep-alive");
  kept.Send("GET /b.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(kept.Read().body, "bravo");
}

TEST_F(Connections, ConnectionCloseIsHonoured) {
  Client c(Port());
  c.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  Response r = c.Read();
  EXPECT_EQ(r.body, "alpha");
  EXPECT_EQ(r.Get("Connection"), "close");
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(Connections, MalformedRequestsGet400AndTheConnectionEnds) {
  // In order: no valid request line, a header without a colon, a bad percent escape, no Host, an
  // unsupported version and a negative length.
  for (std::string bad : {"GARBAGE\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
                          "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\n\r\n",
                          "GET / HTTP/9.9\r\nHost: x\r\n\r\n",
                          "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"}) {
    Client c(Port());
    c.Send(bad);
    Response r = c.Read();
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.Has("Date")) << bad;
    EXPECT_TRUE(c.ClosedByPeer()) << bad;
  }
}

TEST_F(Connections, HeaderBlockOverOneMebibyteGets431) {
  Client c(Port());
  // The value alone is 1,048,576 bytes, so the request line and header names push the block past
  // the limit.
  c.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  Response r = c.Read();
  EXPECT_EQ(r.status, 431);
  EXPECT_TRUE(c.ClosedByPeer());
  // A large header block under the limit is fine.
  Client ok(Port());
  ok.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(500 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(ok.Read().body, "alpha");
}

TEST_F(Connections, WaitingFor100ContinueGetsTheAnswerAtOnce) {
  Client c(Port());
  // The 100000 body bytes are never sent. Read would return an interim 100 as the response, so
  // status 200 shows that the final answer came first.
  c.Send("PUT /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n");
  Response r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Connection"), "close");
}

TEST_F(Connections, AsteriskTargetNamesTheServer) {
  Response options = Fetch(Port(), "OPTIONS", "*");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.Get("Content-Length"), "0");
  EXPECT_EQ(Fetch(Port(), "GET", "*").status, 400);
}

TEST_F(Connections, AnswersOnIpv6Loopback) {
  Client c(Port(), /*v6=*/true);
  ASSERT_TRUE(c.connected());
  c.Send("GET /b.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.Read().body, "bravo");
}

TEST_F(Connections, AClientLeavingMidAnswerHarmsNoOne) {
  Site().Write("large.bin", std::string(8 * 1024 * 1024, 'z'));
  for (int i = 0; i < 20; ++i) {
    Client c(Port());
    c.Send("GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  }  // each closes without reading
  EXPECT_EQ(Fetch(Port(), "GET", "/a.txt").body, "alpha");
  EXPECT_TRUE(TheServer().Running());
}

// Answers a client does not read fill the connection: writes go out in
// parts, and more requests arrive while one still waits (the server's end is
// seen full before they are sent).
TEST_F(Connections, AnswersThatFillTheConnectionGoOutWholeAndInOrder) {
  std::string big;
  // Counting up gives text that differs along its length, so a lost, repeated or swapped part
  // breaks the comparison. Each answer is at least 256,000 bytes, and 24 of them come to over 6
  // MB.
  for (int i = 0; big.size() < 250 * 1024; ++i) big += std::to_string(i) + ",";
  Site().Write("big.txt", big);
  Client c(Port(), false, 8 * 1024);
  std::string batch;
  for (int i = 0; i < 24; ++i) batch += "GET /big.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  c.Send(batch);
  ASSERT_EQ(c.AwaitServerBlocked(), "") << "the server's writes never came to wait for the client";
  c.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  for (int i = 0; i < 24; ++i) {
    Response r = c.Read();
    ASSERT_TRUE(r.ok) << i;
    // Compares inside ASSERT_TRUE so that a failure prints the size and not both long texts.
    ASSERT_TRUE(r.body == big) << i << ": " << r.body.size() << " bytes";
  }
  EXPECT_EQ(c.Read().body, "alpha");
  EXPECT_TRUE(c.ClosedByPeer());
}

}  // namespace
}  // namespace quillet::testing
