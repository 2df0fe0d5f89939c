// What only the real program shows of its answers: a large file through the
// real transport, redirects followed as a client follows them, and the log
// lines requests leave on its standard error. Answers to single requests, in
// full, are tabled in process (tests/main/requests_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// Where a client goes with `location`, given in the answer to `target`.
std::string Follow(const std::string& target, const std::string& location) {
  if (location.starts_with("/")) return location;
  std::string relative = location;
  if (relative.starts_with("./")) relative.erase(0, 2);
  return target.substr(0, target.rfind('/') + 1) + relative;
}

class Answers : public ServerSuite<Answers> {
 public:
  static void MakeSite(const TempFolder& site) {
    site.Write("page.html", "<p>page</p>");
    site.Write("docs/index.html", "<p>docs</p>");
    site.Write("noindex/a.txt", "a");
    site.Write("big.bin", Bytes(3 * 1024 * 1024 + 17));
    site.SetModified("page.html", 784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  }
};

TEST_F(Answers, LargeFileWholeAndInPieces) {
  std::string big = Bytes(3 * 1024 * 1024 + 17);
  Response whole = Fetch(Port(), "GET", "/big.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == big);
  Response mid = Fetch(Port(), "GET", "/big.bin", {"Range: bytes=100000-2999999"});
  EXPECT_EQ(mid.status, 206);
  EXPECT_TRUE(mid.body == big.substr(100000, 2900000));
  Response parts = Fetch(Port(), "GET", "/big.bin", {"Range: bytes=0-99999,1000000-1999999"});
  EXPECT_EQ(parts.status, 206);
  EXPECT_EQ(std::to_string(parts.body.size()), parts.Get("Content-Length"));
  EXPECT_NE(parts.body.find(big.substr(1000000, 1000000)), std::string::npos);
}

TEST_F(Answers, RedirectsFollowedLeadToThePage) {
  struct Case {
    std::string target;
    std::string next;  // where the redirect leads
    std::string body;  // found there
  } cases[] = {
      {"/docs/index.html", "/docs/", "<p>docs</p>"},
      {"/docs/index.html?x=1", "/docs/?x=1", "<p>docs</p>"},
      {"/a/../page.html", "/page.html", "<p>page</p>"},
      {"//docs//", "/docs/", "<p>docs</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response moved = Fetch(Port(), "GET", c.target);
    ASSERT_EQ(moved.status, 301);
    const std::string next = Follow(c.target, moved.Get("Location"));
    EXPECT_EQ(next, c.next);
    Response there = Fetch(Port(), "GET", next);
    EXPECT_EQ(there.status, 200);
    EXPECT_EQ(there.body, c.body);
  }
}

// The lines on the real standard error, each request's own and nothing more,
// beside the answer the client got.
TEST_F(Answers, RequestsLeaveTheirLinesInStandardError) {
  const std::string root = Site().path();
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"/page.html", 200, "<p>page</p>", {"Tarn serve file " + root + "/page.html"}},
      {"/docs", 200, "<p>docs</p>", {"Tarn serve file " + root + "/docs/index.html"}},
      {"/noindex/", 404, "404 page not found\n",
       {"Tarn file " + root + "/noindex/index.html not found", "Tarn serve file " + root + "/noindex/index.html"}},
      {"/missing.txt", 200, "", {"Tarn file " + root + "/missing.txt does not exist"}},
      // Answered before the handler could see it.
      {"/a/../page.html", 301, "<a href=\"/page.html\">Moved Permanently</a>.\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response r;
    const std::vector<std::string> lines = TheServer().LinesLoggedBy([&] { r = Fetch(Port(), "GET", c.target); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace quillet::testing
