// File bytes on their way out: answers that wait behind a full connection
// while other connections on the same event loop are served, several ranges
// of files the server has not seen yet, and a file cut while it is sent. The
// server runs on one CPU so that every connection shares one loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

using std::chrono::seconds;

// Bytes that differ from file to file (by `seed`), so that bytes of the wrong
// file or the wrong place cannot pass; none is zero, so that the zeros a cut
// file reads as cannot pass either.
std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 4 == 0) word = gen();
    const auto byte = static_cast<unsigned char>(word >> (8 * (i % 4)));
    s[i] = static_cast<char>(byte == 0 ? 0x5a : byte);
  }
  return s;
}

std::string Get(const std::string& target, const std::vector<std::string>& headers = {}) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  return req + "\r\n";
}

// Where two texts first differ, for messages that say more than "not equal"
// about megabytes of bytes.
std::string FirstDifference(const std::string& got, const std::string& want) {
  auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "equal";
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(g - got.begin());
}

struct Part {
  std::uint64_t first = 0, last = 0, total = 0;
  std::string bytes;
};

// Splits a multipart/byteranges body into its parts, each cut by the length
// its own Content-Range gives. Returns what is wrong with the framing, or ""
// when the body is well formed.
std::string SplitParts(const Response& r, std::vector<Part>* parts) {
  const std::string type = r.Get("Content-Type");
  const std::string marker = "multipart/byteranges; boundary=";
  if (type.rfind(marker, 0) != 0) return "Content-Type is \"" + type + "\"";
  const std::string boundary = type.substr(marker.size());
  if (boundary.empty()) return "no boundary";
  const std::string& body = r.body;
  std::size_t at = 0;
  auto take = [&](const std::string& text) {
    if (body.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  if (!take("--" + boundary + "\r\n")) return "the body does not open with the boundary";
  for (;;) {
    std::size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) {
      return "part " + std::to_string(parts->size()) + " has no head";
    }
    std::string head = body.substr(at, headEnd + 2 - at);
    at = headEnd + 4;
    Part p;
    bool ranged = false;
    for (std::size_t line = 0; line < head.size();) {
      std::size_t end = head.find("\r\n", line);
      std::string text = head.substr(line, end - line);
      line = end + 2;
      std::string lower = text;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      unsigned long long first, last, total;
      if (lower.rfind("content-range:", 0) == 0 &&
          std::sscanf(text.c_str() + 14, " bytes %llu-%llu/%llu", &first, &last, &total) == 3) {
        p.first = first;
        p.last = last;
        p.total = total;
        ranged = true;
      }
    }
    if (!ranged || p.last < p.first) return "part head without a usable Content-Range: " + head;
    std::size_t length = p.last - p.first + 1;
    if (body.size() - at < length) return "part " + std::to_string(parts->size()) + " is cut short";
    p.bytes = body.substr(at, length);
    at += length;
    parts->push_back(std::move(p));
    if (!take("\r\n--" + boundary)) {
      return "no boundary after part " + std::to_string(parts->size() - 1);
    }
    if (take("--\r\n")) {
      return at == body.size() ? "" : "bytes after the closing boundary";
    }
    if (!take("\r\n")) return "a boundary line that does not end";
  }
}

// The most the kernel lets a socket's send buffer grow to.
std::size_t LargestSendBuffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, first = 0, most = 0;
  in >> least >> first >> most;
  return most;
}

class Transfer : public ServerSuite<Transfer> {
 public:
  static ServerOptions Options() {
    ServerOptions o;
    o.cpus = Cpus::kOne;
    return o;
  }

 protected:
  static std::string PathOf(const std::string& name) { return Site().path() + "/" + name; }
};

// A client that does not read leaves the server with a write half done, its
// bytes still to be taken from the file. Meanwhile other connections on the
// loop are answered from the same file and from another one; none of that
// may change what the waiting write sends when the client reads at last.
TEST_F(Transfer, AWaitingAnswerSendsItsOwnFileWhileOthersAreServed) {
  const std::string two = RandomBytes(1000000, 2);
  Site().Write("two.bin", two);
  Site().Write("g.bin", std::string(200000, 'G'));

  // Forty answers are far more than the socket buffers hold.
  ASSERT_GT(40 * 200000 + two.size(), LargestSendBuffer() + 4096) << "the answers would all fit in the buffers";
  Client slow(Port(), false, 4096);
  std::string batch;
  for (int i = 0; i < 40; ++i) batch += Get("/two.bin", {"Range: bytes=0-199999"});
  batch += Get("/two.bin", {"Connection: close"});
  slow.Send(batch);
  ASSERT_EQ(slow.AwaitServerBlocked(), "") << "the server's writes never came to wait for the client";

  {
    Client other(Port());
    other.Send(Get("/two.bin", {"Range: bytes=900000-999999"}));
    Response r = other.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == two.substr(900000)) << FirstDifference(r.body, two.substr(900000));
  }
  {
    Client other(Port());
    other.Send(Get("/g.bin"));
    Response r = other.Read();
    ASSERT_TRUE(r.ok);
    const std::string g(200000, 'G');
    EXPECT_TRUE(r.body == g) << FirstDifference(r.body, g);
  }

  const std::string head = two.substr(0, 200000);
  for (int i = 0; i < 40; ++i) {
    Response r = slow.Read();
    ASSERT_TRUE(r.ok) << "answer " << i;
    EXPECT_EQ(r.status, 206) << "answer " << i;
    EXPECT_TRUE(r.body == head) << "answer " << i << ": " << FirstDifference(r.body, head);
  }
  Response last = slow.Read();
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(last.status, 200);
  EXPECT_TRUE(last.body == two) << FirstDifference(last.body, two);
  EXPECT_TRUE(slow.ClosedByPeer());
}

struct RangesCase {
  std::size_t size;
  std::string range;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // first and last byte of each
};

// Each file is new to the server when it is asked for, so nothing it kept
// from an earlier answer can stand in. The ranges start and end on either
// side of a page edge and of the first mebibyte, and come in any order.
const std::vector<RangesCase>& RangesCases() {
  static const std::vector<RangesCase> cases = {
      {5 << 20, "bytes=0-99,4096-4195", {{0, 99}, {4096, 4195}}},
      {4097, "bytes=0-0,4096-4096", {{0, 0}, {4096, 4096}}},
      {5 << 20, "bytes=0-99,1048500-1048600", {{0, 99}, {1048500, 1048600}}},
      {300000, "bytes=10-20,299990-", {{10, 20}, {299990, 299999}}},
      {4096, "bytes=0-0,-1", {{0, 0}, {4095, 4095}}},
      {5 << 20, "bytes=4000000-4000100,0-9", {{4000000, 4000100}, {0, 9}}},
      {5 << 20,
       "bytes=1048570-1048580,2097000-2097200,5242870-",
       {{1048570, 1048580}, {2097000, 2097200}, {5242870, 5242879}}},
      {5 << 20, "bytes=8192-8291,900000-900099", {{8192, 8291}, {900000, 900099}}},
      {5 << 20, "bytes=2000000-2000099,3000000-3000099", {{2000000, 2000099}, {3000000, 3000099}}},
      {1000, "bytes=0-9,20-29", {{0, 9}, {20, 29}}},
  };
  return cases;
}

void ExpectParts(const Response& r, const RangesCase& c, const std::string& file) {
  ASSERT_TRUE(r.ok) << "no whole answer, status line \"" << r.statusLine << "\"";
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.Get("Content-Length"), std::to_string(r.body.size()));
  std::vector<Part> parts;
  ASSERT_EQ(SplitParts(r, &parts), "");
  ASSERT_EQ(parts.size(), c.parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    EXPECT_EQ(p.first, c.parts[i].first) << "part " << i;
    EXPECT_EQ(p.last, c.parts[i].second) << "part " << i;
    EXPECT_EQ(p.total, c.size) << "part " << i;
    const std::string want = file.substr(p.first, p.last - p.first + 1);
    EXPECT_TRUE(p.bytes == want) << "part " << i << ": " << FirstDifference(p.bytes, want);
  }
}

TEST_F(Transfer, SeveralRangesOfFilesNotServedBefore) {
  for (std::size_t i = 0; i < RangesCases().size(); ++i) {
    const RangesCase& c = RangesCases()[i];
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + c.range);
    const std::string name = "ranges-" + std::to_string(i) + ".bin";
    const std::string file = RandomBytes(c.size, 100 + static_cast<std::uint32_t>(i));
    Site().Write(name, file);
    ExpectParts(Fetch(Port(), "GET", "/" + name, {"Range: " + c.range}), c, file);
  }
}

TEST_F(Transfer, SeveralRangesOfFilesNotServedBeforePipelined) {
  std::vector<std::string> files;
  std::string batch;
  for (std::size_t i = 0; i < RangesCases().size(); ++i) {
    const RangesCase& c = RangesCases()[i];
    const std::string name = "piped-" + std::to_string(i) + ".bin";
    files.push_back(RandomBytes(c.size, 200 + static_cast<std::uint32_t>(i)));
    Site().Write(name, files.back());
    batch += Get("/" + name, {"Range: " + c.range});
  }
  Client c(Port());
  c.Send(batch);
  for (std::size_t i = 0; i < RangesCases().size(); ++i) {
    SCOPED_TRACE(std::to_string(RangesCases()[i].size) + " bytes, " + RangesCases()[i].range);
    ExpectParts(c.Read(), RangesCases()[i], files[i]);
    if (HasFatalFailure()) return;  // the answers after a broken one cannot be told apart
  }
}

// A file made shorter while it is sent cannot deliver the length its answer
// announced; the server has to end the connection, and everything the client
// got until then must be the file as it was. Whatever the file reads as past
// the cut was never in it. The cuts lie past the bytes already received, one
// of them within the first mebibyte, the other beyond it.
TEST_F(Transfer, AFileCutWhileSentDeliversNoBytesItNeverHeld) {
  constexpr std::size_t kSize = 32 << 20;
  constexpr std::size_t kReadBeforeCut = 1 << 20;
  for (std::size_t cut : {std::size_t{3000001}, std::size_t{700001}}) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    const std::string name = "cut-" + std::to_string(cut) + ".bin";
    const std::string file = RandomBytes(kSize, static_cast<std::uint32_t>(cut));
    Site().Write(name, file);

    Client c(Port(), false, 64 * 1024);
    c.Send(Get("/" + name));
    std::string got = c.ReadBytes(kReadBeforeCut);
    const std::size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << got.substr(0, 200);
    ASSERT_NE(got.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos)
        << got.substr(0, headEnd);
    ASSERT_EQ(::truncate(PathOf(name).c_str(), static_cast<off_t>(cut)), 0);

    bool closed = false;
    got += c.ReadUntilClosed(seconds(5), &closed);
    EXPECT_TRUE(closed) << "the connection stayed open";
    const std::string body = got.substr(headEnd + 4);
    EXPECT_LT(body.size(), kSize);
    ASSERT_LE(body.size(), file.size());
    const std::string want = file.substr(0, body.size());
    std::size_t differ = 0, zero = 0, lastDiffer = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != want[i]) {
        ++differ;
        zero += body[i] == '\0';
        lastDiffer = i;
      }
    }
    EXPECT_TRUE(body == want) << FirstDifference(body, want) << "; " << differ << " bytes differ ("
                              << zero << " of them zero), the last at " << lastDiffer
                              << "; the cut at " << cut;
  }
  EXPECT_TRUE(TheServer().Running());
}

struct Ask {
  std::string target;
  std::string range;  // "" for the whole file
  std::string want;
};

void SendAll(Client& c, const std::vector<Ask>& asks) {
  std::string requests;
  for (const Ask& a : asks) {
    requests += a.range.empty() ? Get(a.target) : Get(a.target, {"Range: " + a.range});
  }
  c.Send(requests);
}

void ExpectAll(Client& c, const std::vector<Ask>& asks, const std::string& who) {
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const Ask& a = asks[i];
    SCOPED_TRACE(who + ", answer " + std::to_string(i) + ": " + a.target + " " + a.range);
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, a.range.empty() ? 200 : 206);
    EXPECT_TRUE(r.body == a.want) << FirstDifference(r.body, a.want);
  }
}

// A general guard of the same kind: one connection stalls with answers half
// sent, of every size the server sends its own way, while several others,
// open at once, ask for small and large files, whole and in ranges, all on
// the one loop.
TEST_F(Transfer, ConnectionsSharingALoopWithAStalledOneAllGetTheirOwnBytes) {
  const std::string small = "a small file\n";
  const std::string mid = RandomBytes(300000, 31);
  const std::string big = RandomBytes(3 << 20, 32);
  const std::string stalled = RandomBytes(2 << 20, 33);
  Site().Write("small.txt", small);
  Site().Write("mid.bin", mid);
  Site().Write("big.bin", big);
  Site().Write("stalled.bin", stalled);

  // Answers of the size that goes out with its head, from the start of the
  // file, so that the one left waiting is most likely one of them; then
  // larger ones behind.
  std::vector<Ask> slowAsks;
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      slowAsks.push_back({"/stalled.bin", "bytes=0-199999", stalled.substr(0, 200000)});
    } else {
      slowAsks.push_back({"/stalled.bin", "bytes=100000-299999", stalled.substr(100000, 200000)});
    }
  }
  slowAsks.push_back({"/stalled.bin", "", stalled});
  slowAsks.push_back({"/stalled.bin", "bytes=1000000-1999999", stalled.substr(1000000, 1000000)});
  std::size_t slowBytes = 0;
  for (const Ask& a : slowAsks) slowBytes += a.want.size();
  ASSERT_GT(slowBytes, LargestSendBuffer() + 4096) << "the answers would all fit in the buffers";
  Client slow(Port(), false, 4096);
  SendAll(slow, slowAsks);
  ASSERT_EQ(slow.AwaitServerBlocked(), "") << "the server's writes never came to wait for the client";

  // Others ask for the waiting file further in, and for other files.
  const std::vector<Ask> asks[] = {
      {{"/small.txt", "", small},
       {"/big.bin", "bytes=1048000-2097999", big.substr(1048000, 1050000)},
       {"/mid.bin", "", mid}},
      {{"/stalled.bin", "bytes=600000-799999", stalled.substr(600000, 200000)},
       {"/small.txt", "bytes=2-6", small.substr(2, 5)},
       {"/stalled.bin", "bytes=-5000", stalled.substr(stalled.size() - 5000)}},
      {{"/mid.bin", "bytes=4000-199999", mid.substr(4000, 196000)},
       {"/stalled.bin", "", stalled},
       {"/small.txt", "", small}},
      {{"/stalled.bin", "bytes=900000-999999", stalled.substr(900000, 100000)},
       {"/big.bin", "", big},
       {"/mid.bin", "bytes=299999-", mid.substr(299999)}},
  };
  // Twice, so that the second round meets whatever the first left behind.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& list : asks) {
      clients.push_back(std::make_unique<Client>(Port()));
      SendAll(*clients.back(), list);
    }
    for (std::size_t k = 0; k < clients.size(); ++k) {
      ExpectAll(*clients[k], asks[k],
                "round " + std::to_string(round) + ", client " + std::to_string(k));
    }
  }
  ExpectAll(slow, slowAsks, "the stalled client");
}

}  // namespace
}  // namespace quillet::testing
