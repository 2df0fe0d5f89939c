// The answers a client sees from the real program serving a fixture folder,
// and the log lines each request leaves.
#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <regex>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

class Answers : public ServerSuite<Answers> {
 public:
  static void MakeSite(const TempFolder& site) {
    site.Write("index.html", "<h1>home</h1>");
    site.Write("page.html", "<p>page</p>");
    site.Write("style.CSS", "b{}");
    site.Write("docs/index.html", "<p>docs</p>");
    site.Write("notype", "just some words\n");
    site.Write("data.bin", Bytes(1000));
    site.Write("big.bin", Bytes(3 * 1024 * 1024 + 17));
    site.Write("noindex/a.txt", "a");
    site.Write("odd/index.html/b&c.txt", "x");
    site.MakeFolder("odd/index.html/sub");
    site.SetModified("page.html", 784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  }

 protected:

  // The request log lines a single request adds.
  std::vector<std::string> LinesOf(const std::string& method, const std::string& target,
                                   Response* response) {
    return TheServer().LinesLoggedBy([&] { *response = Fetch(Port(), method, target); });
  }

  static std::string Root() { return Site().path(); }
};

TEST_F(Answers, ExistingFileWithTypeLengthAndTime) {
  Response r;
  auto lines = LinesOf("GET", "/page.html", &r);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>page</p>");
  EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Get("Content-Length"), "11");
  EXPECT_EQ(r.Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(r.Get("Accept-Ranges"), "bytes");
  EXPECT_TRUE(r.Has("Date"));
  EXPECT_EQ(lines, std::vector<std::string>{"Tarn serve file " + Root() + "/page.html"});
}

TEST_F(Answers, ContentTypeByExtensionInAnyCaseElseSniffed) {
  EXPECT_EQ(Fetch(Port(), "GET", "/style.CSS").Get("Content-Type"),
            "text/css; charset=utf-8");
  EXPECT_EQ(Fetch(Port(), "GET", "/notype").Get("Content-Type"),
            "text/plain; charset=utf-8");
}

TEST_F(Answers, FolderWithIndexIsAnsweredWithItWithOrWithoutSlash) {
  for (std::string target : {"/docs", "/docs/"}) {
    Response r;
    auto lines = LinesOf("GET", target, &r);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "<p>docs</p>") << target;
    EXPECT_EQ(lines, std::vector<std::string>{"Tarn serve file " + Root() + "/docs/index.html"});
  }
  Response root = Fetch(Port(), "GET", "/");
  EXPECT_EQ(root.body, "<h1>home</h1>");
  EXPECT_EQ(root.Get("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(Answers, FolderWithoutIndexIs404AndLogsNotFound) {
  Response r;
  auto lines = LinesOf("GET", "/noindex/", &r);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff");
  std::string index = Root() + "/noindex/index.html";
  EXPECT_EQ(lines, (std::vector<std::string>{"Tarn file " + index + " not found",
                                              "Tarn serve file " + index}));
}

TEST_F(Answers, MissingPathIsAnEmpty200) {
  Response r;
  auto lines = LinesOf("GET", "/missing.txt", &r);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Get("Content-Length"), "0");
  EXPECT_FALSE(r.Has("Content-Type"));
  EXPECT_TRUE(r.Has("Date"));
  EXPECT_EQ(lines, std::vector<std::string>{"Tarn file " + Root() + "/missing.txt does not exist"});

  Response head = Fetch(Port(), "HEAD", "/missing.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_FALSE(head.Has("Content-Length"));
}

TEST_F(Answers, IndexPageUrlRedirectsToItsFolder) {
  struct Case {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"/docs/index.html", 301, "./"},
      {"/docs/index.html?x=1", 301, "./?x=1"},
      {"/index.html", 301, "./"},
      {"/nothere/index.html", 200, ""},  // does not exist: the empty answer
  };
  for (const auto& c : cases) {
    Response r = Fetch(Port(), "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.Get("Location"), c.location) << c.target;
    EXPECT_EQ(r.body, "") << c.target;
  }
}

TEST_F(Answers, UncleanPathsRedirectToTheCleanedPath) {
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {"/a/../page.html", "/page.html"},
      {"/./docs/", "/docs/"},
      {"//docs//", "/docs/"},
      {"/x/..?q=%C3%A9", "/?q=%C3%A9"},
      {"/%C3%A9/../", "/"},
      {"/a/%C3%A9/./", "/a/%C3%A9/"},
  };
  for (const auto& c : cases) {
    Response r;
    auto lines = LinesOf("GET", c.target, &r);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.Get("Location"), c.location) << c.target;
    EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=utf-8") << c.target;
    EXPECT_EQ(r.body, "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n") << c.target;
    EXPECT_TRUE(lines.empty()) << c.target;  // the handler never saw it
  }
  Response head = Fetch(Port(), "HEAD", "/a/../page.html");
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.Get("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(Answers, DotDotThroughBackslashesIsRefusedWithoutLookingOutside) {
  for (std::string target : {"/..%5C..%5Cetc%5Cpasswd", "/a%5C..%5C..%5Cx", "/..%5C"}) {
    Response r;
    auto lines = LinesOf("GET", target, &r);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body, "invalid URL path\n") << target;
    EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(lines.empty()) << target;
  }
}

TEST_F(Answers, NamesTheSystemRefusesGive500) {
  Response r = Fetch(Port(), "GET", "/a%00b");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Internal Server Error\n");
}

TEST_F(Answers, SingleRange) {
  Response r = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=0-99"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Get("Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(r.Get("Content-Length"), "100");
  EXPECT_EQ(r.body, Bytes(1000).substr(0, 100));

  Response tail = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=-10"});
  EXPECT_EQ(tail.Get("Content-Range"), "bytes 990-999/1000");
  EXPECT_EQ(tail.body, Bytes(1000).substr(990));
}

TEST_F(Answers, RangeErrorsAndIgnoredRanges) {
  Response bad = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=x-y"});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.body, "invalid range\n");

  Response beyond = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=1000-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.body, "invalid range: failed to overlap\n");
  EXPECT_EQ(beyond.Get("Content-Range"), "bytes */1000");

  Response tooMuch = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=0-999,0-999"});
  EXPECT_EQ(tooMuch.status, 200);
  EXPECT_EQ(tooMuch.body.size(), 1000u);

  // A date in If-Range that is not the file's time: the whole file.
  Response stale = Fetch(Port(), "GET", "/page.html",
                         {"Range: bytes=0-1", "If-Range: Sun, 06 Nov 1994 08:49:38 GMT"});
  EXPECT_EQ(stale.status, 200);
  Response fresh = Fetch(Port(), "GET", "/page.html",
                         {"Range: bytes=0-1", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"});
  EXPECT_EQ(fresh.status, 206);
}

TEST_F(Answers, SeveralRangesAsMultipart) {
  Response r = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=0-9,20-29"});
  ASSERT_EQ(r.status, 206);
  std::smatch m;
  std::string type = r.Get("Content-Type");
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})")))
      << type;
  std::string b = m[1];
  std::string data = Bytes(1000);
  EXPECT_EQ(std::to_string(r.body.size()), r.Get("Content-Length"));
  EXPECT_TRUE(r.body.starts_with("--" + b + "\r\nContent-Range: bytes 0-9/1000\r\n"));
  EXPECT_NE(r.body.find("\r\n\r\n" + data.substr(0, 10) + "\r\n--" + b + "\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("Content-Range: bytes 20-29/1000\r\n"), std::string::npos);
  EXPECT_TRUE(r.body.ends_with("\r\n\r\n" + data.substr(20, 10) + "\r\n--" + b + "--\r\n"));

  // A fresh boundary for every answer.
  Response again = Fetch(Port(), "GET", "/data.bin", {"Range: bytes=0-9,20-29"});
  EXPECT_NE(again.Get("Content-Type"), type);
}

TEST_F(Answers, Preconditions) {
  const std::string lm = "Sun, 06 Nov 1994 08:49:37 GMT";
  Response same = Fetch(Port(), "GET", "/page.html", {"If-Modified-Since: " + lm});
  EXPECT_EQ(same.status, 304);
  EXPECT_FALSE(same.Has("Content-Type"));
  EXPECT_FALSE(same.Has("Content-Length"));
  EXPECT_EQ(same.body, "");

  struct Case {
    std::string method;
    std::string header;
    int status;
  } cases[] = {
      {"GET", "If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT", 200},
      {"GET", "If-Match: \"x\"", 412},
      {"GET", "If-Match: *", 200},
      {"GET", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:36 GMT", 412},
      {"GET", "If-Unmodified-Since: " + lm, 200},
      {"GET", "If-None-Match: *", 304},
      {"POST", "If-None-Match: *", 412},
      {"POST", "If-Modified-Since: " + lm, 200},
  };
  for (const auto& c : cases) {
    Response r = Fetch(Port(), c.method, "/page.html", {c.header});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.header;
  }
  // Any other If-None-Match makes If-Modified-Since be ignored.
  Response r = Fetch(Port(), "GET", "/page.html",
                     {"If-None-Match: \"x\"", "If-Modified-Since: " + lm});
  EXPECT_EQ(r.status, 200);
}

TEST_F(Answers, HeadGetsHeadersWithoutBody) {
  Client c(Port());
  c.Send("HEAD /page.html HTTP/1.1\r\nHost: x\r\n\r\nGET /page.html HTTP/1.1\r\nHost: x\r\n\r\n");
  Response head = c.Read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Get("Content-Length"), "11");
  Response get = c.Read();  // would hold the HEAD's body if one had been sent
  EXPECT_EQ(get.body, "<p>page</p>");
}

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

// A path ending in "/" has its index page looked up first; whatever stands
// at the path, the answer and the log lines are those of looking at the path
// and then at its index page.
TEST_F(Answers, PathsEndingInASlashAnswerAndLogAsTheirFolderWould) {
  const std::string root = Root();
  struct Case {
    const char* target;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"/docs/", 200, {"Tarn serve file " + root + "/docs/index.html"}},
      {"/noindex/", 404,
       {"Tarn file " + root + "/noindex/index.html not found",
        "Tarn serve file " + root + "/noindex/index.html"}},
      {"/absent/", 200, {"Tarn file " + root + "/absent does not exist"}},
      {"/page.html/", 200, {"Tarn serve file " + root + "/page.html"}},
      {"/odd/", 200, {"Tarn serve file " + root + "/odd/index.html"}},
  };
  for (const Case& c : cases) {
    Response r;
    auto lines = LinesOf("GET", c.target, &r);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(lines, c.lines) << c.target;
  }
}

TEST_F(Answers, FolderNamedIndexHtmlIsListed) {
  Response r = Fetch(Port(), "GET", "/odd/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(r.Has("Last-Modified"));
  EXPECT_EQ(r.body, "<pre>\n<a href=\"b%26c.txt\">b&amp;c.txt</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n");
}

// Files are kept open between requests; every answer must still show the
// file as it is on disk at that moment.
TEST_F(Answers, ChangesOnDiskShowAtTheNextRequest) {
  auto get = [&] { return Fetch(Port(), "GET", "/changing.txt"); };
  Site().Write("changing.txt", "one");
  EXPECT_EQ(get().body, "one");
  EXPECT_EQ(get().body, "one");
  Site().Write("changing.txt", "three");  // rewritten in place
  EXPECT_EQ(get().body, "three");
  // Replaced by another file of the same size and time.
  Site().Write("changing.tmp", "THREE");
  Site().SetModified("changing.tmp", 1000000000);
  Site().SetModified("changing.txt", 1000000000);
  std::rename((Site().path() + "/changing.tmp").c_str(), (Site().path() + "/changing.txt").c_str());
  EXPECT_EQ(get().body, "THREE");
  std::remove((Site().path() + "/changing.txt").c_str());
  Response gone = get();
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, "");
  Site().Write("changing.txt", "back");
  EXPECT_EQ(get().body, "back");
}

// A folder redirect names the last path element; one that starts with
// backslashes must not turn into a link to another host.
TEST_F(Answers, FolderRedirectStaysOnThisHost) {
  Site().MakeFolder("\\\\evil/index.html");
  Response r = Fetch(Port(), "GET", "/%5C%5Cevil");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Get("Location"), "./\\\\evil/");
}

TEST_F(Answers, EveryMethodIsAnsweredAlike) {
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    Response r = Fetch(Port(), method, "/page.html");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, "<p>page</p>") << method;
  }
}

}  // namespace
}  // namespace quillet::testing
