// Whole requests through the program's own request path, in process: the
// client's bytes go into the exchange, the router and the handler answer from
// a fixture folder, and each response is compared as the client would read it
// off the wire (status, every header, body).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "main/handler.h"
#include "platform/http/conversation.h"
#include "platform/os/path_rules.h"
#include "platform/responder/open_files.h"
#include "platform/router/router.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::Converse;

struct WireResponse {
  std::string status;
  std::multimap<std::string, std::string> headers;  // Date's value shown as "*"
  std::string body;
};

WireResponse Parse(const std::string& bytes) {
  WireResponse r;
  std::size_t headEnd = bytes.find("\r\n\r\n");
  std::size_t lineEnd = bytes.find("\r\n");
  r.status = bytes.substr(0, lineEnd);
  for (std::size_t at = lineEnd + 2; at < headEnd + 2;) {
    std::size_t end = bytes.find("\r\n", at);
    std::string line = bytes.substr(at, end - at);
    std::size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    r.headers.emplace(name, name == "Date" ? "*" : line.substr(colon + 2));
    at = end + 2;
  }
  r.body = bytes.substr(headEnd + 4);
  return r;
}

class Requests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() /
                         ("quillet-requests-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())));
    written_ = new std::vector<std::string>();
    Write("page.html", "<p>page</p>");
    Write("docs/index.html", "<p>docs</p>");
    Write("noindex/a b.txt", "a");
    Write("data.bin", std::string(1000, 'd'));
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(784111777)));
    for (const char* name : {"page.html", "docs/index.html", "data.bin"}) fs::last_write_time(*root_ / name, when);
    workingPath = root_->string();
    router_ = new platform::router::Router();
    router_->Handle("/", handler);
  }
  static void TearDownTestSuite() {
    delete router_;
    // Served files stay open in the loop's cache; on Windows an open file
    // cannot leave its folder, and removing the folder would not end.
    for (const std::string& relative : *written_) {
      platform::responder::ForgetOpenFile(platform::HostPathRules().joinViews({workingPath, relative}));
    }
    delete written_;
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }
  static void Write(const std::string& relative, const std::string& content) {
    written_->push_back(relative);
    fs::path p = *root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  static std::vector<WireResponse> Run(const std::string& bytes) {
    std::vector<WireResponse> out;
    for (const std::string& r : Converse(router_->AsHandler(), bytes).responses) out.push_back(Parse(r));
    return out;
  }

  static fs::path* root_;
  static std::vector<std::string>* written_;
  static platform::router::Router* router_;
};

fs::path* Requests::root_ = nullptr;
std::vector<std::string>* Requests::written_ = nullptr;
platform::router::Router* Requests::router_ = nullptr;

TEST_F(Requests, WholeResponsesAsTheClientReadsThem) {
  using Headers = std::multimap<std::string, std::string>;
  const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  const Headers html = {{"Content-Type", "text/html; charset=utf-8"}};
  const Headers file = {{"Accept-Ranges", "bytes"}, {"Last-Modified", modified}};
  const Headers error = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  auto with = [](Headers a, const Headers& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string request;  // method and target
    std::string status;
    // Besides Date, which every response has once, and Content-Length, which
    // every response with a body has, as long as the body.
    Headers headers;
    std::string body;
  } cases[] = {
      {"GET /docs/", "HTTP/1.1 200 OK", with(html, file), "<p>docs</p>"},
      {"GET /docs", "HTTP/1.1 200 OK", with(html, file), "<p>docs</p>"},
      {"GET /noindex/", "HTTP/1.1 404 Not Found", error, "404 page not found\n"},
      {"GET /missing.txt", "HTTP/1.1 200 OK", {}, ""},
      {"HEAD /missing.txt", "HTTP/1.1 200 OK", {}, ""},
      {"GET /docs/index.html?x=1", "HTTP/1.1 301 Moved Permanently", {{"Location", "./?x=1"}}, ""},
      {"GET /a/../page.html?q", "HTTP/1.1 301 Moved Permanently", with(html, {{"Location", "/page.html?q"}}),
       "<a href=\"/page.html?q\">Moved Permanently</a>.\n\n"},
      {"GET /a\\..\\page.html", "HTTP/1.1 400 Bad Request", error, "invalid URL path\n"},
      {"HEAD /page.html", "HTTP/1.1 200 OK", with(with(html, file), {{"Content-Length", "11"}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto got = Run(c.request + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    Headers want = c.headers;
    want.emplace("Date", "*");
    if (c.request.rfind("HEAD", 0) != 0) want.emplace("Content-Length", std::to_string(c.body.size()));
    EXPECT_EQ(got[0].headers, want);
    EXPECT_EQ(got[0].body, c.body);
  }
}

TEST_F(Requests, ConditionalAndRangeRequestsOnOneConnection) {
  auto got = Run("GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(got.size(), 1u);
  const std::string modified = got[0].headers.find("Last-Modified")->second;
  got = Run("GET /page.html HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: " + modified + "\r\n\r\n"
            "GET /data.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-99\r\n\r\n"
            "GET /data.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=2000-\r\n\r\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].status, "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(got[0].headers.count("Content-Type") + got[0].headers.count("Content-Length"), 0u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[1].status, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(got[1].headers.find("Content-Range")->second, "bytes 0-99/1000");
  EXPECT_EQ(got[1].body, std::string(100, 'd'));
  EXPECT_EQ(got[2].status, "HTTP/1.1 416 Requested Range Not Satisfiable");
  EXPECT_EQ(got[2].headers.find("Content-Range")->second, "bytes */1000");
}

}  // namespace
}  // namespace quillet
