// Whole requests through the server's request path without a socket: bytes
// are parsed by the request reader (pipelined requests one after another, as a
// connection reads them), the target decoded, the request routed to the
// program's handler on a fixture folder, and the answer's head planned.
//
// Properties checked beyond "no fault": the head is well formed (no line
// break smuggled into a header, one Date, a length that matches the body);
// every file region lies inside its file; nothing outside the root folder is
// ever served or listed; a router redirect leads to a clean path on this host.
//
// The handler logs a line per request; run with -close_fd_mask=2 to keep the
// fuzzer's own output readable.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "fuzz_check.h"
#include "main/handler.h"
#include "platform/http/request_path.h"
#include "platform/http/request_reader.h"
#include "platform/http/response_head.h"
#include "platform/http/url.h"
#include "platform/os/open_file.h"
#include "platform/router/clean_path.h"
#include "platform/router/router.h"

namespace fs = std::filesystem;
using namespace platform::http;

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;  // as on a real connection
constexpr int kMaxRequests = 16;
constexpr std::string_view kMarker = "outside-secret";

std::string gBase;
std::set<std::pair<std::uint64_t, std::uint64_t>> gInside;  // (device, inode) below the root
Router* gRouter = nullptr;

void Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void Remember(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    gInside.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  }
}

void MakeFixture() {
  char tmpl[] = "/tmp/quillet-fuzz-XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl) != nullptr, "a fixture folder can be made");
  gBase = tmpl;
  fs::path root = gBase + "/root";
  Write(root / "index.html", "<html><body>home</body></html>\n");
  Write(root / "a.txt", std::string(1000, 'a'));
  Write(root / "zero.txt", "");
  Write(root / "docs/index.html", "<p>docs</p>");
  Write(root / "docs/page.css", "body{}");
  Write(root / "blob", std::string("\x00\x01\x02binary", 9));
  Write(root / "page", "<!DOCTYPE html><title>x</title>");
  Write(root / "odd/index.html/index.html", "folder named index.html");
  Write(root / "sp ace & <tag>.txt", "strange name");
  Write(root / "\xc3\xbc.txt", "u umlaut");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "list/inner");
  Write(root / "list/x.json", "{}");
  // Next to the root, never below it: no answer may show it.
  Write(fs::path(gBase) / "outside-secret/file.txt", "outside-secret");
  for (const auto& entry : fs::recursive_directory_iterator(root)) Remember(entry.path());
  Remember(root);
  quillet::workingPath = root.string();
}

void RemoveFixture() {
  std::error_code ignored;
  if (!gBase.empty()) fs::remove_all(gBase, ignored);
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

void CheckHead(const HeadPlan& plan, const Answer& answer) {
  const std::string& h = plan.head;
  FUZZ_CHECK(StartsWith(h, "HTTP/1.1 "), "status line");
  FUZZ_CHECK(h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0, "head ends with an empty line");
  int dates = 0;
  int lengths = 0;
  std::string length;
  std::size_t pos = h.find("\r\n") + 2;
  while (pos < h.size() - 2) {
    std::size_t end = h.find("\r\n", pos);
    std::string_view line(h.data() + pos, end - pos);
    FUZZ_CHECK(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos,
               "no line break inside a header");
    std::size_t colon = line.find(": ");
    FUZZ_CHECK(colon != std::string_view::npos && colon > 0, "a header line has a name");
    std::string_view name = line.substr(0, colon);
    if (name == "Date") ++dates;
    if (name == "Content-Length") {
      ++lengths;
      length = std::string(line.substr(colon + 2));
    }
    pos = end + 2;
  }
  FUZZ_CHECK(dates == 1, "exactly one Date header");
  FUZZ_CHECK(lengths <= 1, "at most one Content-Length");
  if (plan.sendBody) {
    FUZZ_CHECK(lengths == 1, "a body is announced by its length");
    FUZZ_CHECK(length == std::to_string(answer.BodySize()), "the length is the body's");
  }
}

void CheckAnswer(const Answer& answer, const Request& request) {
  FUZZ_CHECK(answer.status >= 100 && answer.status <= 599, "a real status code");
  if (answer.file) {
    platform::FileStatus st = answer.file->Status();
    FUZZ_CHECK(st.ok(), "a served file can be queried");
    FUZZ_CHECK(gInside.count({st.device, st.inode}) == 1, "only files below the root are served");
    for (const BodyPiece& p : answer.body) {
      if (!p.fromFile) continue;
      FUZZ_CHECK(p.length > 0 || st.size == 0, "no empty region of a non-empty file");
      FUZZ_CHECK(p.offset <= st.size && p.length <= st.size - p.offset, "a region lies inside its file");
    }
  } else {
    for (const BodyPiece& p : answer.body) FUZZ_CHECK(!p.fromFile, "file regions need a file");
  }
  // No request may make the server build a body much larger than the file
  // plus what the request itself brought (escaping a path at most triples
  // it, and HTML escaping of that adds a few times more).
  const std::uint64_t fileSize = answer.file ? answer.file->Status().size : 0;
  FUZZ_CHECK(answer.BodySize() <= fileSize + 64 * 1024 + 16 * request.target.size(),
             "an answer is never much larger than its file and its request");
  // A redirect echoes the request's own target, so only a marker the request
  // did not bring can show a listing of the folder outside.
  if (request.target.find(kMarker) == std::string_view::npos) {
    for (const BodyPiece& p : answer.body) {
      FUZZ_CHECK(p.text.find(kMarker) == std::string::npos, "nothing outside the root is listed");
    }
  }
  if (const std::string* location = answer.Find("Location")) {
    FUZZ_CHECK(answer.status == 301, "a location goes with a redirect");
    auto isSep = [](char c) { return c == '/' || c == '\\'; };
    FUZZ_CHECK(!(location->size() >= 2 && isSep((*location)[0]) && isSep((*location)[1])),
               "a redirect never names another host");
    if (StartsWith(*location, "/")) {
      // The router's own redirect: following it must not redirect again.
      std::string target = *location;
      ParsedTarget next = ParseTarget("GET", target);
      FUZZ_CHECK(next.ok, "a redirect leads to a valid target");
      FUZZ_CHECK(CleanPath(next.path) == next.path, "a redirect leads to a clean path");
      FUZZ_CHECK(next.hasQuery == request.hasQuery, "a redirect keeps the query");
    }
  }
}

// One request from the reader, answered the way a connection answers it.
// Returns whether the connection would read another request after it.
bool Answer1(RequestReader& reader, bool bodyRead) {
  Answer answer;
  Request request;
  reader.Fill(request);
  bool keepAlive = reader.keep_alive() && bodyRead;
  if (reader.Version() >= 11 && !reader.HasHost()) {
    AnswerBadRequest(answer);
    keepAlive = false;
  } else if (!DecodeTarget(request)) {
    AnswerBadRequest(answer);
    keepAlive = false;
  } else {
    gRouter->Serve(answer, request);
    CheckAnswer(answer, request);
  }
  HeadPlan plan = PlanHead(answer, request, keepAlive, bodyRead);
  CheckHead(plan, answer);
  FUZZ_CHECK(plan.keepAlive == keepAlive, "keep-alive as the request and the reading allow");
  return plan.keepAlive;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFixture();
  std::atexit(RemoveFixture);
  static Router router;
  router.Handle("/", quillet::handler);
  gRouter = &router;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view rest = fuzzing::AsText(data, size);
  for (int n = 0; n < kMaxRequests && !rest.empty(); ++n) {
    RequestReader reader;
    reader.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    reader.body_limit(~std::uint64_t{0});
    reader.eager(true);
    boost::system::error_code ec;
    while (!rest.empty() && !reader.is_done()) {
      std::size_t used = reader.put(boost::asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(used);
      if (ec || used == 0) break;
    }
    if (ec == boost::beast::http::error::need_more || (!ec && !reader.is_done())) {
      // The input ended inside a request: a connection would wait for more,
      // unless the head is whole and only the body is missing.
      if (!reader.is_header_done()) return 0;
      Answer1(reader, false);
      return 0;
    }
    if (ec) {
      Answer answer;
      AnswerBadRequest(answer);
      Request request;
      request.method = "GET";
      CheckHead(PlanHead(answer, request, false, false), answer);
      return 0;
    }
    if (!Answer1(reader, true)) return 0;
  }
  return 0;
}
