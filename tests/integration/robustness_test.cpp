// Clients that leave early or half-way: the server answers exactly what was
// asked, and a client that goes away only ends its own connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

// A raw loopback connection, for what the test client does not do: closing
// one direction only, or closing with a reset.
class RawSocket {
 public:
  explicit RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes (bounded by `wait` without data).
  std::string ReadToEnd(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::string all;
    char buf[16384];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return all + "<timeout>";
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }
  // What arrives until `marker` has come (or `wait` passes without data).
  std::string ReadUntil(const std::string& marker,
                        std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::string all;
    char buf[16384];
    while (all.find(marker) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }
  // Closes with a reset, as a client that crashes or gives up does.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class EarlyLeavers : public ServerSuite<EarlyLeavers> {
 public:
  static void MakeSite(const TempFolder& site) {
    site.Write("a.txt", "alpha");
    site.Write("big.bin", std::string(8 << 20, 'b'));
  }
};

TEST_F(EarlyLeavers, HalfClosedClientGetsItsAnswersAndNothingMore) {
  RawSocket s(Port());
  ASSERT_TRUE(s.connected());
  s.Send(
      "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  s.ShutdownWrite();
  std::string got = s.ReadToEnd();
  EXPECT_EQ(Count(got, "HTTP/1.1 "), 2u) << got;
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 2u) << got;
  EXPECT_EQ(got.find("400"), std::string::npos) << got;
}

TEST_F(EarlyLeavers, ClosingAnIdleConnectionEndsItQuietly) {
  {
    RawSocket s(Port());
    ASSERT_TRUE(s.connected());
    s.ShutdownWrite();
    EXPECT_EQ(s.ReadToEnd(), "");
  }
  {
    RawSocket s(Port());
    s.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(s.ReadUntil("alpha").find("alpha"), std::string::npos);
    s.ShutdownWrite();
    EXPECT_EQ(s.ReadToEnd(), "");
  }
}

// Writes to a connection whose client is gone fail with EPIPE or a reset; the
// process must not die of SIGPIPE, and other clients go on being served. A
// client that half-closes and then goes away while the file streams to it
// makes the next write fail with EPIPE, the one that raises the signal.
TEST_F(EarlyLeavers, ClientsThatVanishMidDownloadEndOnlyTheirConnection) {
  for (int i = 0; i < 20; ++i) {
    RawSocket s(Port());
    ASSERT_TRUE(s.connected());
    std::string many;
    for (int k = 0; k < 4; ++k) many += "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    s.Send(many);
    if (i % 2 == 1) s.ShutdownWrite();
    // Part of the first answer, so that the file is on its way.
    s.ReadUntil(std::string(256 * 1024, 'b'));
    s.Reset();
  }
  ASSERT_TRUE(TheServer().Running());
  Response r = Fetch(Port(), "GET", "/a.txt");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "alpha");
}

class HostileRequests : public ServerSuite<HostileRequests> {
 public:
  static void MakeSite(const TempFolder& site) { site.Write("digits.txt", std::string(10000, '7')); }
};

std::string RepeatedRange(int count) {
  std::string header = "Range: bytes=";
  for (int i = 0; i < count; ++i) header += i == 0 ? "0-0" : ",0-0";
  return header;
}

// Every range becomes a part with its own header: a few kilobytes of "0-0,"
// would otherwise ask for megabytes of parts, all cut from the same byte.
TEST_F(HostileRequests, ManyRangesGetTheWholeFileInstead) {
  // Both ask for fewer bytes than the file holds.
  Response few = Fetch(Port(), "GET", "/digits.txt", {RepeatedRange(100)});
  ASSERT_TRUE(few.ok);
  EXPECT_EQ(few.status, 206);
  EXPECT_EQ(few.Get("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);

  Response many = Fetch(Port(), "GET", "/digits.txt", {RepeatedRange(5000)});
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(many.status, 200);
  EXPECT_EQ(many.body, std::string(10000, '7'));
  EXPECT_FALSE(many.Has("Content-Range"));
}

// A percent-escaped line break in the path must not start a log line of the
// client's own making: the request leaves one line, with the breaks written
// out. Nor may a lone byte above 0x7F reach the log raw: 0x85 is a line end
// and 0x9B begins an escape sequence to a viewer that takes 8-bit controls.
TEST_F(HostileRequests, PathsCannotWriteLogLines) {
  struct Case {
    std::string target, logged;
  } cases[] = {
      {"/a%0D%0A2026/01/01%2000:00:00%20Tarn%20forged%0Ab.txt",
       "/a\\x0d\\x0a2026/01/01 00:00:00 Tarn forged\\x0ab.txt"},
      {"/x%85raw", "/x\\x85raw"},
      {"/x%9b31m", "/x\\x9b31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<std::string> lines = TheServer().LinesLoggedBy([&] {
      Response r = Fetch(Port(), "GET", c.target);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.status, 200);
    });
    EXPECT_EQ(lines, std::vector<std::string>{"Tarn file " + Site().path() + c.logged + " does not exist"});
  }
}

}  // namespace
}  // namespace quillet::testing
