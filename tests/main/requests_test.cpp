// Whole requests through the program's own request path, in process: the
// client's bytes go into the exchange, the router and the handler answer from
// a fixture folder, and each answer is compared as the client reads it off
// the wire (status line, every header, body), with the log lines it left.
//
// The answers to single requests are those of the table every runner holds
// the server to (tests/answers/requests.json, on its own site): each of its
// groups is one test here. The tests after it are this runner's own: names
// only one system refuses, several requests on one connection, the boundary
// of multipart answers, and files that change on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "answer_table.h"
#include "request_table.h"

namespace quillet::testing {
namespace {

const std::string kOk = "HTTP/1.1 200 OK";
const std::string kPartial = "HTTP/1.1 206 Partial Content";
const std::string kMoved = "HTTP/1.1 301 Moved Permanently";
const std::string kNotModified = "HTTP/1.1 304 Not Modified";
const std::string kRangeNotSatisfiable = "HTTP/1.1 416 Requested Range Not Satisfiable";
const std::string kServerError = "HTTP/1.1 500 Internal Server Error";

// Where two bodies part, for messages that say more than "not equal" about
// megabytes of bytes.
std::string FirstDifference(const std::string& got, const std::string& want) {
  auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(g - got.begin());
}

class Requests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ServedFolder();
    AnswerTable::Get().WriteSite(*site_);
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  static std::string Serve(const std::string& relative) { return ServeLine(*site_, relative); }
  static std::string NotExist(const std::string& relative) { return NotExistLine(*site_, relative); }

  static std::string Ask(const std::string& request, const std::vector<std::string>& fields = {}) {
    std::string bytes = request + " HTTP/1.1\r\nHost: x\r\n";
    for (const std::string& f : fields) bytes += f + "\r\n";
    return bytes + "\r\n";
  }

  // Each row asked on a connection of its own.
  static void Expect(const std::vector<AnswerRow>& rows) {
    const AnswerTable& table = AnswerTable::Get();
    for (const AnswerRow& row : rows) {
      SCOPED_TRACE(row.Shown());
      Conversation c = site_->Converse(Ask(row.request, row.fields));
      if (c.responses.size() != 1) {
        ADD_FAILURE() << c.responses.size() << " answers";
        continue;
      }
      WireResponse got = ResponseOf(c, 0);
      const std::string boundary = HideBoundary(got).empty() ? "" : kBoundary;
      const std::string body = table.ExpectedBody(row, boundary);
      Headers want = AnswerTable::ExpectedHeaders(row, boundary, body.size());
      want.emplace("Date", "*");
      EXPECT_EQ(got.status, row.status);
      EXPECT_EQ(got.headers, want);
      EXPECT_TRUE(got.body == body) << FirstDifference(got.body, body);
      EXPECT_EQ(LogOf(c), AnswerTable::ExpectedLog(row, *site_));
    }
  }

  static ServedFolder* site_;
};

ServedFolder* Requests::site_ = nullptr;

class TableOfAnswers : public Requests, public ::testing::WithParamInterface<std::string> {};

TEST_P(TableOfAnswers, Rows) { Expect(AnswerTable::Get().RowsOf(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Shared, TableOfAnswers, ::testing::ValuesIn(AnswerTable::Get().Groups()),
                         [](const ::testing::TestParamInfo<std::string>& group) { return group.param; });

TEST(TableOfAnswersFile, IsReadWhole) {
  EXPECT_EQ(AnswerTable::Get().LoadError(), "");
  EXPECT_FALSE(AnswerTable::Get().Groups().empty());
}

// A row of this runner's own: "{root}/" in a log line stands for the root.
AnswerRow Own(const std::string& request, const std::string& status, const Headers& headers,
              const std::string& body, const std::vector<std::string>& log) {
  AnswerRow row;
  row.request = request;
  row.status = status;
  row.headers = headers;
  BodyPiece text;
  text.text = body;
  row.body = {text};
  row.log = log;
  return row;
}

const Headers kError = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};

TEST_F(Requests, NamesTheSystemRefusesGive500) {
#ifdef _WIN32
  Expect({Own("GET /a%3Cb", kServerError, kError, "500 Internal Server Error\n", {"Tarn serve file {root}/a<b"})});
#else
  Expect({Own("GET /a%00b", kServerError, kError, "500 Internal Server Error\n",
              {"Tarn serve file {root}/a\\x00b"})});
#endif
}

TEST_F(Requests, EachMultipartAnswerHasAFreshBoundaryNotFoundInItsParts) {
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    Conversation c = site_->Converse(Ask("GET /data.bin", {"Range: bytes=0-9,20-29"}));
    ASSERT_EQ(c.responses.size(), 1u);
    WireResponse got = ResponseOf(c, 0);
    const std::string boundary = HideBoundary(got);
    ASSERT_EQ(boundary.size(), 60u) << boundary;
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    // Three times: opening, between the parts, and closing; never within them.
    std::size_t count = 0;
    for (std::size_t at = got.body.find(kBoundary); at != std::string::npos;
         at = got.body.find(kBoundary, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 3u);
    seen.push_back(boundary);
  }
  EXPECT_NE(seen[0], seen[1]);
}

// A HEAD answer ends with its head: the next answer on the connection would
// otherwise start with the body.
TEST_F(Requests, HeadAndGetPipelinedOnOneConnection) {
  Conversation c = site_->Converse(Ask("HEAD /page.html") + Ask("GET /page.html"));
  ASSERT_EQ(c.responses.size(), 2u);
  EXPECT_EQ(ResponseOf(c, 0).status, kOk);
  EXPECT_EQ(ResponseOf(c, 0).headers.find("Content-Length")->second, "11");
  EXPECT_EQ(ResponseOf(c, 0).body, "");
  EXPECT_EQ(ResponseOf(c, 1).status, kOk);
  EXPECT_EQ(ResponseOf(c, 1).body, "<p>page</p>");
  EXPECT_EQ(LogOf(c), (std::vector<std::string>{Serve("page.html"), Serve("page.html")}));
}

TEST_F(Requests, ConditionalAndRangeRequestsOnOneConnection) {
  Conversation first = site_->Converse(Ask("GET /page.html"));
  ASSERT_EQ(first.responses.size(), 1u);
  const std::string modified = ResponseOf(first, 0).headers.find("Last-Modified")->second;
  Conversation c = site_->Converse(Ask("GET /page.html", {"If-Modified-Since: " + modified}) +
                                   Ask("GET /data.bin", {"Range: bytes=0-99"}) +
                                   Ask("GET /data.bin", {"Range: bytes=2000-"}));
  ASSERT_EQ(c.responses.size(), 3u);
  EXPECT_EQ(ResponseOf(c, 0).status, kNotModified);
  EXPECT_EQ(ResponseOf(c, 0).headers.count("Content-Type") + ResponseOf(c, 0).headers.count("Content-Length"), 0u);
  EXPECT_EQ(ResponseOf(c, 0).body, "");
  EXPECT_EQ(ResponseOf(c, 1).status, kPartial);
  EXPECT_EQ(ResponseOf(c, 1).headers.find("Content-Range")->second, "bytes 0-99/1000");
  EXPECT_EQ(ResponseOf(c, 1).body, AnswerTable::Get().Content("data.bin").substr(0, 100));
  EXPECT_EQ(ResponseOf(c, 2).status, kRangeNotSatisfiable);
  EXPECT_EQ(ResponseOf(c, 2).headers.find("Content-Range")->second, "bytes */1000");
  EXPECT_EQ(LogOf(c), (std::vector<std::string>{Serve("page.html"), Serve("data.bin"), Serve("data.bin")}));
}

// Files are kept open between requests; every answer must still show the
// file as it is on disk at that moment.
TEST_F(Requests, ChangesOnDiskShowAtTheNextRequest) {
  auto get = [&] {
    Conversation c = site_->Converse(Ask("GET /changing.txt"));
    return c.responses.size() == 1 ? ResponseOf(c, 0).body : "<" + std::to_string(c.responses.size()) + " answers>";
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
  EXPECT_EQ(ResponseOf(gone, 0).status, kOk);
  EXPECT_EQ(ResponseOf(gone, 0).body, "");
  EXPECT_EQ(LogOf(gone), std::vector<std::string>{NotExist("changing.txt")});
  site_->Write("changing.txt", "back");
  EXPECT_EQ(get(), "back");
}

#ifndef _WIN32
// A folder redirect names the last path element; one that starts with
// backslashes must not turn into a link to another host. (Only where a
// backslash can be part of a name.)
TEST_F(Requests, FolderRedirectStaysOnThisHost) {
  site_->MakeFolder("\\\\evil/index.html");
  Expect({Own("GET /%5C%5Cevil", kMoved, {{"Location", "%5C%5Cevil/"}}, "", {Serve("\\\\evil/index.html")})});
}

// Names Windows refuses: a "?" left as it is would start a query ("q?r/" is
// the path "q"), and a first element with a ":" would read as a scheme.
TEST_F(Requests, FolderRedirectLeadsToThatVeryFolder) {
  site_->MakeFolder("q?r/index.html");
  site_->MakeFolder("a:b/index.html");
  Expect({Own("GET /q%3Fr", kMoved, {{"Location", "q%3Fr/"}}, "", {Serve("q?r/index.html")}),
          Own("GET /q%3Fr?s=1", kMoved, {{"Location", "q%3Fr/?s=1"}}, "", {Serve("q?r/index.html")}),
          Own("GET /a:b", kMoved, {{"Location", "./a:b/"}}, "", {Serve("a:b/index.html")})});
  // Followed as a client resolves it against "/", each lands in its folder,
  // whose index page is listed.
  for (const char* target : {"/q%3Fr/", "/a:b/"}) {
    SCOPED_TRACE(target);
    Conversation c = site_->Converse(Ask(std::string("GET ") + target));
    ASSERT_EQ(c.responses.size(), 1u);
    EXPECT_EQ(ResponseOf(c, 0).status, kOk);
    EXPECT_EQ(ResponseOf(c, 0).body, "<pre>\n</pre>\n");
  }
}
#endif

}  // namespace
}  // namespace quillet::testing
