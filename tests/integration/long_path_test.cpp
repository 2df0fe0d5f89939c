// Request paths as long and as deep as a head may carry, and link chains as
// long as the system follows: each gets the answer a short path of its kind
// gets, and the server goes on serving every other connection, one of them
// in the middle of a slow download on the same event loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// `piece` repeated until the path is `length` bytes long, cut at the end.
std::string PathOfLength(std::string_view piece, std::size_t length) {
  std::string out = Repeat(piece, length / piece.size() + 1);
  out.resize(length);
  return out;
}

// A chain of `n` links, name0 -> name1 -> ... -> name(n-1) -> target.
void LinkChain(const TempFolder& site, const std::string& name, int n, const std::string& target) {
  for (int i = 0; i < n; ++i) {
    const std::string to = i + 1 < n ? name + std::to_string(i + 1) : target;
    const std::string at = site.PathOf(name + std::to_string(i));
    if (::symlink(to.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
  }
}

// Folders `depth` deep below `under`, each named `name`, with `file` at the
// bottom: made a folder at a time from the one before, as their path is too
// long for the system to take whole.
void DeepFolders(const std::string& under, const std::string& name, int depth, const std::string& file) {
  int dir = ::open(under.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && dir >= 0; ++i) {
    ::mkdirat(dir, name.c_str(), 0755);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) throw std::runtime_error("deep folders below " + under);
  const int fd = ::openat(dir, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::close(dir);
  if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    throw std::runtime_error("the deep file");
  }
  ::close(fd);
}

constexpr int kDeep = 400;
const std::string kDeepName = "folder-name-of-twenty";

class LongPaths : public ServerSuite<LongPaths> {
 public:
  static void MakeSite(const TempFolder& site) {
    site.Write("a.txt", "alpha");
    site.Write("big.bin", std::string(16 << 20, 'b'));
    // As many links as the system follows on one path, and one more.
    LinkChain(site, "chain", 40, "a.txt");
    LinkChain(site, "over", 41, "a.txt");
    // Loops inside the root: to the folder itself, by a name relative and
    // by its whole path, and two links to each other.
    if (::symlink(".", site.PathOf("here").c_str()) != 0 ||
        ::symlink(site.path().c_str(), site.PathOf("root").c_str()) != 0 ||
        ::symlink("pong", site.PathOf("ping").c_str()) != 0 ||
        ::symlink("ping", site.PathOf("pong").c_str()) != 0) {
      throw std::runtime_error("loop links");
    }
    DeepFolders(site.path(), kDeepName, kDeep, "deep inside");
  }
  // One event loop: the long requests meet the slow download on it.
  static ServerOptions Options() {
    ServerOptions options;
    options.cpus = Cpus::kOne;
    return options;
  }
};

struct Case {
  const char* what;
  std::string target;
  int status;
  std::string body;
};

TEST_F(LongPaths, EachGetsTheAnswerOfItsKindAndTheServerServesOn) {
  // A download that a slow client has begun, on the same loop.
  Client slow(Port(), false, 4096);
  ASSERT_TRUE(slow.connected());
  slow.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(slow.AwaitServerBlocked(), "");

  // The head holds the request line and a Host line: a path of this length
  // leaves it just below the limit of 1 MiB.
  const std::size_t nearlyAll = (1 << 20) - 64;
  const std::string deep = "/" + Repeat(kDeepName + "/", kDeep) + "deep.txt";
  const std::vector<Case> cases = {
      {"500,000 elements, none of them there", Repeat("/x", 500000), 200, ""},
      {"500,000 elements below a file", "/a.txt" + Repeat("/x", 500000), 200, ""},
      {"500,000 elements, each a name the system refuses", Repeat("/x\\", 330000), 200, ""},
      {"1 MiB but a little", PathOfLength("/name", nearlyAll), 200, ""},
      {"1 MiB of escaped separators", PathOfLength("/x%2F", nearlyAll), 301, ""},
      {"one name of nearly 1 MiB", "/" + std::string(nearlyAll, 'n'), 500, "500 Internal Server Error\n"},
      {"many . and .. elements", Repeat("/a/./b/../", 100000), 301, ""},
      {".. through backslashes, many times", Repeat("/a\\..", 200000), 400, "invalid URL path\n"},
      {"a real tree deeper than the system takes in one call", deep, 200, "deep inside"},
      {"as many links as the system follows", "/chain0", 200, "alpha"},
      {"one link more", "/over0", 500, "500 Internal Server Error\n"},
      {"a loop, as often as the system follows it", Repeat("/here", 39) + "/a.txt", 200, "alpha"},
      {"a loop, once more than that", Repeat("/here", 41) + "/a.txt", 500, "500 Internal Server Error\n"},
      {"a loop by the whole path, once more", Repeat("/root", 41) + "/a.txt", 500,
       "500 Internal Server Error\n"},
      {"a loop, 200,000 times", Repeat("/root", 200000) + "/a.txt", 500, "500 Internal Server Error\n"},
      {"two links to each other", "/ping", 500, "500 Internal Server Error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Client client(Port());
      ASSERT_TRUE(client.connected());
      client.Send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      const Response r = client.Read();
      ASSERT_TRUE(r.ok) << "no answer: the server " << (TheServer().Running() ? "runs" : "has ended");
      EXPECT_EQ(r.status, c.status);
      if (c.status != 301) {
        EXPECT_EQ(r.body, c.body);
      }
    }
    // An ordinary request on a connection of its own.
    const Response next = Fetch(Port(), "GET", "/a.txt");
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.body, "alpha");
  }

  // The slow client gets the whole of its file.
  const Response download = slow.Read();
  ASSERT_TRUE(download.ok);
  EXPECT_EQ(download.body.size(), std::size_t{16} << 20);
}

TEST_F(LongPaths, ALongMissingPathIsLoggedAsMissing) {
  const std::string target = Repeat("/x", 500000);
  const std::vector<std::string> lines =
      TheServer().LinesLoggedBy([&] { ASSERT_EQ(Fetch(Port(), "GET", target).status, 200); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Tarn file " + Site().path() + target + " does not exist");
}

}  // namespace
}  // namespace quillet::testing
