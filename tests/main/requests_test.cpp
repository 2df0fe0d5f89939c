// Whole requests through the program's own request path, in process: the
// client's bytes go into the exchange, the router and the handler answer from
// a fixture folder, and each answer is compared as the client reads it off
// the wire (status line, every header, body), with the log lines it left.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "request_table.h"

namespace quillet::testing {
namespace {

// Bytes that differ from place to place, so that a range cut from the wrong
// offset cannot pass.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

const std::string kOk = "HTTP/1.1 200 OK";
const std::string kPartial = "HTTP/1.1 206 Partial Content";
const std::string kMoved = "HTTP/1.1 301 Moved Permanently";
const std::string kNotModified = "HTTP/1.1 304 Not Modified";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request";
const std::string kNotFound = "HTTP/1.1 404 Not Found";
const std::string kPreconditionFailed = "HTTP/1.1 412 Precondition Failed";
const std::string kRangeNotSatisfiable = "HTTP/1.1 416 Requested Range Not Satisfiable";
const std::string kServerError = "HTTP/1.1 500 Internal Server Error";

Headers With(Headers a, const Headers& b) {
  a.insert(b.begin(), b.end());
  return a;
}

const Headers kHtml = {{"Content-Type", "text/html; charset=utf-8"}};
const Headers kText = {{"Content-Type", "text/plain; charset=utf-8"}};
const Headers kBinary = {{"Content-Type", "application/octet-stream"}};
const Headers kFile = {{"Accept-Ranges", "bytes"}, {"Last-Modified", ServedFolder::kFileTimeText}};
const Headers kError = With(kText, {{"X-Content-Type-Options", "nosniff"}});

std::string Moved(const std::string& location) {
  return "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
}

// One request and all it must bring.
struct Row {
  std::string request;              // method and target
  std::vector<std::string> fields;  // header lines besides Host
  std::string status;               // the status line
  // Every header but Date, which every answer has once, and but the
  // Content-Length of an answer that carries its body (not to a HEAD, not a
  // 304), which is the body's length.
  Headers headers;
  std::string body;
  std::vector<std::string> log;
};

class Requests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ServedFolder();
    site_->Write("index.html", "<h1>home</h1>");
    site_->Write("page.html", "<p>page</p>");
    site_->Write("style.CSS", "b{}");
    site_->Write("docs/index.html", "<p>docs</p>");
    site_->Write("notype", "just some words\n");
    site_->Write("data.bin", Bytes(1000));
    site_->Write("noindex/a b.txt", "a");
    // A folder named like an index page, listed for want of one inside.
    site_->Write("odd/index.html/b&c.txt", "x");
    site_->MakeFolder("odd/index.html/sub");
    folderTimeSet_ = site_->SetModified("odd/index.html", ServedFolder::kFileTime);
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  static std::string Serve(const std::string& relative) { return ServeLine(*site_, relative); }
  static std::string NotExist(const std::string& relative) { return NotExistLine(*site_, relative); }
  static std::string NotFound(const std::string& relative) { return NotFoundLine(*site_, relative); }

  static std::string Ask(const std::string& request, const std::vector<std::string>& fields = {}) {
    std::string bytes = request + " HTTP/1.1\r\nHost: x\r\n";
    for (const std::string& f : fields) bytes += f + "\r\n";
    return bytes + "\r\n";
  }

  static void Expect(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      std::string shown = row.request;
      for (const std::string& f : row.fields) shown += " [" + f + "]";
      SCOPED_TRACE(shown);
      Conversation c = site_->Converse(Ask(row.request, row.fields));
      if (c.responses.size() != 1) {
        ADD_FAILURE() << c.responses.size() << " answers";
        continue;
      }
      WireResponse& got = c.responses[0];
      HideBoundary(got);
      EXPECT_EQ(got.status, row.status);
      Headers want = row.headers;
      want.emplace("Date", "*");
      if (!row.request.starts_with("HEAD ") && row.status != kNotModified) {
        want.emplace("Content-Length", std::to_string(row.body.size()));
      }
      EXPECT_EQ(got.headers, want);
      EXPECT_EQ(got.body, row.body);
      EXPECT_EQ(c.log, row.log);
    }
  }

  static ServedFolder* site_;
  static bool folderTimeSet_;
};

ServedFolder* Requests::site_ = nullptr;
bool Requests::folderTimeSet_ = false;

TEST_F(Requests, FilesWithTheirTypeLengthAndTime) {
  Expect({
      {"GET /page.html", {}, kOk, With(kHtml, kFile), "<p>page</p>", {Serve("page.html")}},
      // By extension in any case, else sniffed from the content.
      {"GET /style.CSS", {}, kOk, With({{"Content-Type", "text/css; charset=utf-8"}}, kFile), "b{}",
       {Serve("style.CSS")}},
      {"GET /notype", {}, kOk, With(kText, kFile), "just some words\n", {Serve("notype")}},
      {"GET /data.bin", {}, kOk, With(kBinary, kFile), Bytes(1000), {Serve("data.bin")}},
  });
}

// A path ending in "/" has its index page looked up first; whatever stands
// at the path, the answer and the log lines are those of looking at the path
// and then at its index page.
TEST_F(Requests, FoldersAnswerWithTheirIndexPage) {
  Expect({
      {"GET /", {}, kOk, With(kHtml, kFile), "<h1>home</h1>", {Serve("index.html")}},
      {"GET /docs/", {}, kOk, With(kHtml, kFile), "<p>docs</p>", {Serve("docs/index.html")}},
      {"GET /docs", {}, kOk, With(kHtml, kFile), "<p>docs</p>", {Serve("docs/index.html")}},
      {"GET /noindex/", {}, kNotFound, kError, "404 page not found\n",
       {NotFound("noindex/index.html"), Serve("noindex/index.html")}},
      {"GET /noindex", {}, kNotFound, kError, "404 page not found\n",
       {NotFound("noindex/index.html"), Serve("noindex/index.html")}},
      {"GET /absent/", {}, kOk, {}, "", {NotExist("absent")}},
      {"GET /page.html/", {}, kOk, With(kHtml, kFile), "<p>page</p>", {Serve("page.html")}},
      // The folder's redirect names its last element.
      {"GET /odd", {}, kMoved, {{"Location", "odd/"}}, "", {Serve("odd/index.html")}},
  });
}

TEST_F(Requests, AFolderNamedLikeAnIndexPageIsListed) {
  ASSERT_TRUE(folderTimeSet_) << "the folder's time could not be set";
  Expect({
      {"GET /odd/", {}, kOk, With(kHtml, {{"Last-Modified", ServedFolder::kFileTimeText}}),
       "<pre>\n<a href=\"b%26c.txt\">b&amp;c.txt</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n",
       {Serve("odd/index.html")}},
  });
}

TEST_F(Requests, AMissingPathIsAnEmpty200) {
  Expect({
      {"GET /missing.txt", {}, kOk, {}, "", {NotExist("missing.txt")}},
      {"HEAD /missing.txt", {}, kOk, {}, "", {NotExist("missing.txt")}},
      {"GET /nothere/index.html", {}, kOk, {}, "", {NotExist("nothere/index.html")}},
  });
}

TEST_F(Requests, AnIndexPageUrlRedirectsToItsFolder) {
  Expect({
      {"GET /docs/index.html", {}, kMoved, {{"Location", "./"}}, "", {Serve("docs/index.html")}},
      {"GET /docs/index.html?x=1", {}, kMoved, {{"Location", "./?x=1"}}, "", {Serve("docs/index.html")}},
      {"GET /index.html", {}, kMoved, {{"Location", "./"}}, "", {Serve("index.html")}},
  });
}

// The router answers these before the handler could see them: no log line.
TEST_F(Requests, UncleanPathsRedirectToTheCleanedPath) {
  std::vector<Row> rows;
  for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
           {"/a/../page.html", "/page.html"},
           {"/a/../page.html?q", "/page.html?q"},
           {"/./docs/", "/docs/"},
           {"//docs//", "/docs/"},
           {"/x/..?q=%C3%A9", "/?q=%C3%A9"},
           {"/%C3%A9/../", "/"},
           {"/a/%C3%A9/./", "/a/%C3%A9/"},
       }) {
    rows.push_back({"GET " + target, {}, kMoved, With(kHtml, {{"Location", location}}), Moved(location), {}});
  }
  rows.push_back({"HEAD /a/../page.html", {}, kMoved, With(kHtml, {{"Location", "/page.html"}}), "", {}});
  Expect(rows);
}

// Not even the status of a path outside the root may be asked for.
TEST_F(Requests, DotDotThroughBackslashesIsRefusedUnlooked) {
  std::vector<Row> rows;
  for (std::string target : {"/..%5C..%5Cetc%5Cpasswd", "/a%5C..%5C..%5Cx", "/..%5C", "/a\\..\\page.html"}) {
    rows.push_back({"GET " + target, {}, kBadRequest, kError, "invalid URL path\n", {}});
  }
  Expect(rows);
}

TEST_F(Requests, NamesTheSystemRefusesGive500) {
#ifdef _WIN32
  Expect({{"GET /a%3Cb", {}, kServerError, kError, "500 Internal Server Error\n", {Serve("a<b")}}});
#else
  Expect({{"GET /a%00b", {}, kServerError, kError, "500 Internal Server Error\n", {Serve("a") + "\\x00b"}}});
#endif
}

TEST_F(Requests, Ranges) {
  const std::string data = Bytes(1000);
  const Headers binaryFile = With(kBinary, kFile);
  auto range = [](const std::string& r) { return std::vector<std::string>{"Range: bytes=" + r}; };
  auto part = [&](const std::string& bytes, std::size_t from, std::size_t n) {
    return "Content-Range: bytes " + bytes + "/1000\r\nContent-Type: application/octet-stream\r\n\r\n" +
           data.substr(from, n);
  };
  const std::vector<std::string> served = {Serve("data.bin")};
  Expect({
      {"GET /data.bin", range("0-99"), kPartial, With(binaryFile, {{"Content-Range", "bytes 0-99/1000"}}),
       data.substr(0, 100), served},
      {"GET /data.bin", range("-10"), kPartial, With(binaryFile, {{"Content-Range", "bytes 990-999/1000"}}),
       data.substr(990), served},
      {"GET /data.bin", range("995-2000"), kPartial,
       With(binaryFile, {{"Content-Range", "bytes 995-999/1000"}}), data.substr(995), served},
      {"GET /data.bin", range("0-9,20-29"), kPartial,
       With(kFile, {{"Content-Type", "multipart/byteranges; boundary=" + kBoundary}}),
       "--" + kBoundary + "\r\n" + part("0-9", 0, 10) + "\r\n--" + kBoundary + "\r\n" + part("20-29", 20, 10) +
           "\r\n--" + kBoundary + "--\r\n",
       served},
      // Ranges that add up to more than the file: the whole file.
      {"GET /data.bin", range("0-999,0-999"), kOk, binaryFile, data, served},
      {"GET /data.bin", range("x-y"), kRangeNotSatisfiable,
       With(kError, {{"Last-Modified", ServedFolder::kFileTimeText}}), "invalid range\n", served},
      {"GET /data.bin", range("1000-"), kRangeNotSatisfiable,
       With(kError, {{"Last-Modified", ServedFolder::kFileTimeText}, {"Content-Range", "bytes */1000"}}),
       "invalid range: failed to overlap\n", served},
      {"GET /data.bin", range("2000-"), kRangeNotSatisfiable,
       With(kError, {{"Last-Modified", ServedFolder::kFileTimeText}, {"Content-Range", "bytes */1000"}}),
       "invalid range: failed to overlap\n", served},
      // A date in If-Range that is not the file's time: the whole file.
      {"GET /page.html", {"Range: bytes=0-1", "If-Range: Sun, 06 Nov 1994 08:49:38 GMT"}, kOk,
       With(kHtml, kFile), "<p>page</p>", {Serve("page.html")}},
      {"GET /page.html", {"Range: bytes=0-1", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"}, kPartial,
       With(With(kHtml, kFile), {{"Content-Range", "bytes 0-1/11"}}), "<p", {Serve("page.html")}},
  });
}

TEST_F(Requests, EachMultipartAnswerHasAFreshBoundaryNotFoundInItsParts) {
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    Conversation c = site_->Converse(Ask("GET /data.bin", {"Range: bytes=0-9,20-29"}));
    ASSERT_EQ(c.responses.size(), 1u);
    const std::string boundary = HideBoundary(c.responses[0]);
    ASSERT_EQ(boundary.size(), 60u) << boundary;
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    // Three times: opening, between the parts, and closing; never within them.
    std::size_t count = 0;
    for (std::size_t at = c.responses[0].body.find(kBoundary); at != std::string::npos;
         at = c.responses[0].body.find(kBoundary, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 3u);
    seen.push_back(boundary);
  }
  EXPECT_NE(seen[0], seen[1]);
}

TEST_F(Requests, Preconditions) {
  const std::string lm = ServedFolder::kFileTimeText;
  const std::string earlier = "Sun, 06 Nov 1994 08:49:36 GMT";
  const Headers page = With(kHtml, kFile);
  const std::vector<std::string> served = {Serve("page.html")};
  const Headers notModified = {{"Last-Modified", lm}};
  const Headers failed = {{"Last-Modified", lm}};
  Expect({
      {"GET /page.html", {"If-Modified-Since: " + lm}, kNotModified, notModified, "", served},
      {"GET /page.html", {"If-Modified-Since: " + earlier}, kOk, page, "<p>page</p>", served},
      {"GET /page.html", {"If-Match: \"x\""}, kPreconditionFailed, failed, "", served},
      {"GET /page.html", {"If-Match: *"}, kOk, page, "<p>page</p>", served},
      {"GET /page.html", {"If-Unmodified-Since: " + earlier}, kPreconditionFailed, failed, "", served},
      {"GET /page.html", {"If-Unmodified-Since: " + lm}, kOk, page, "<p>page</p>", served},
      {"GET /page.html", {"If-None-Match: *"}, kNotModified, notModified, "", served},
      {"POST /page.html", {"If-None-Match: *"}, kPreconditionFailed, failed, "", served},
      {"POST /page.html", {"If-Modified-Since: " + lm}, kOk, page, "<p>page</p>", served},
      // Any other If-None-Match makes If-Modified-Since be ignored.
      {"GET /page.html", {"If-None-Match: \"x\"", "If-Modified-Since: " + lm}, kOk, page, "<p>page</p>", served},
  });
}

TEST_F(Requests, EveryMethodIsAnsweredAlike) {
  std::vector<Row> rows;
  for (std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    rows.push_back({method + " /page.html", {}, kOk, With(kHtml, kFile), "<p>page</p>", {Serve("page.html")}});
  }
  rows.push_back({"HEAD /page.html", {}, kOk, With(With(kHtml, kFile), {{"Content-Length", "11"}}), "",
                  {Serve("page.html")}});
  Expect(rows);
}

// A HEAD answer ends with its head: the next answer on the connection would
// otherwise start with the body.
TEST_F(Requests, HeadAndGetPipelinedOnOneConnection) {
  Conversation c = site_->Converse(Ask("HEAD /page.html") + Ask("GET /page.html"));
  ASSERT_EQ(c.responses.size(), 2u);
  EXPECT_EQ(c.responses[0].status, kOk);
  EXPECT_EQ(c.responses[0].headers.find("Content-Length")->second, "11");
  EXPECT_EQ(c.responses[0].body, "");
  EXPECT_EQ(c.responses[1].status, kOk);
  EXPECT_EQ(c.responses[1].body, "<p>page</p>");
  EXPECT_EQ(c.log, (std::vector<std::string>{Serve("page.html"), Serve("page.html")}));
}

TEST_F(Requests, ConditionalAndRangeRequestsOnOneConnection) {
  Conversation first = site_->Converse(Ask("GET /page.html"));
  ASSERT_EQ(first.responses.size(), 1u);
  const std::string modified = first.responses[0].headers.find("Last-Modified")->second;
  Conversation c = site_->Converse(Ask("GET /page.html", {"If-Modified-Since: " + modified}) +
                                   Ask("GET /data.bin", {"Range: bytes=0-99"}) +
                                   Ask("GET /data.bin", {"Range: bytes=2000-"}));
  ASSERT_EQ(c.responses.size(), 3u);
  EXPECT_EQ(c.responses[0].status, kNotModified);
  EXPECT_EQ(c.responses[0].headers.count("Content-Type") + c.responses[0].headers.count("Content-Length"), 0u);
  EXPECT_EQ(c.responses[0].body, "");
  EXPECT_EQ(c.responses[1].status, kPartial);
  EXPECT_EQ(c.responses[1].headers.find("Content-Range")->second, "bytes 0-99/1000");
  EXPECT_EQ(c.responses[1].body, Bytes(1000).substr(0, 100));
  EXPECT_EQ(c.responses[2].status, kRangeNotSatisfiable);
  EXPECT_EQ(c.responses[2].headers.find("Content-Range")->second, "bytes */1000");
  EXPECT_EQ(c.log, (std::vector<std::string>{Serve("page.html"), Serve("data.bin"), Serve("data.bin")}));
}

// Files are kept open between requests; every answer must still show the
// file as it is on disk at that moment.
TEST_F(Requests, ChangesOnDiskShowAtTheNextRequest) {
  auto get = [&] {
    Conversation c = site_->Converse(Ask("GET /changing.txt"));
    return c.responses.size() == 1 ? c.responses[0].body : "<" + std::to_string(c.responses.size()) + " answers>";
  };
  site_->Write("changing.txt", "one");
  EXPECT_EQ(get(), "one");
  EXPECT_EQ(get(), "one");
  site_->Write("changing.txt", "three");  // rewritten in place
  EXPECT_EQ(get(), "three");
  // Replaced by another file of the same size and time.
  site_->Write("changing.tmp", "THREE");
  site_->Rename("changing.tmp", "changing.txt");
  EXPECT_EQ(get(), "THREE");
  site_->Remove("changing.txt");
  Conversation gone = site_->Converse(Ask("GET /changing.txt"));
  ASSERT_EQ(gone.responses.size(), 1u);
  EXPECT_EQ(gone.responses[0].status, kOk);
  EXPECT_EQ(gone.responses[0].body, "");
  EXPECT_EQ(gone.log, std::vector<std::string>{NotExist("changing.txt")});
  site_->Write("changing.txt", "back");
  EXPECT_EQ(get(), "back");
}

#ifndef _WIN32
// A folder redirect names the last path element; one that starts with
// backslashes must not turn into a link to another host. (Only where a
// backslash can be part of a name.)
TEST_F(Requests, FolderRedirectStaysOnThisHost) {
  site_->MakeFolder("\\\\evil/index.html");
  Expect({{"GET /%5C%5Cevil", {}, kMoved, {{"Location", "./\\\\evil/"}}, "", {Serve("\\\\evil/index.html")}}});
}
#endif

}  // namespace
}  // namespace quillet::testing
