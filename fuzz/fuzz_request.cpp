// Whole conversations through a server connection without a socket: the
// input is what a client sends, pipelined requests and all, read once in one
// piece and once in small reads with small sends, as a connection meets it.
// Each request is routed to the program's handler on a fixture folder.
//
// Properties checked beyond "no fault": every response on the wire is well
// formed (no line break smuggled into a header, one Date, a body exactly as
// long as announced, "Connection: close" only on the last); every file region
// lies inside its file; nothing outside the root folder is ever served or
// listed; a router redirect leads to a clean path on this host; and how the
// bytes arrive never changes which responses come back.
//
// The handler's log lines are kept with each conversation, never written.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "conversation.h"
#include "fuzz_check.h"
#include "main/handler.h"
#include "platform/http/url.h"
#include "platform/os/open_file.h"
#include "platform/router/clean_path.h"
#include "platform/router/router.h"

namespace fs = std::filesystem;
using namespace platform::http;
using platform::router::CleanPath;
using platform::router::Router;
using platform::http::testing::Conversation;
using platform::http::testing::Converse;

namespace {

// As long as a request head may be, and a little more for what follows it:
// a path of a head's length reaches every walk over its elements at its
// deepest.
constexpr std::size_t kMaxInput = (1 << 20) + 4096;
constexpr std::string_view kMarker = "outside-secret";

std::string gBase;
std::string gRoot;  // the root folder the handler serves
std::set<std::pair<std::uint64_t, std::uint64_t>> gInside;  // (device, inode) below the root
// What the files below the root hold: a sealed copy of one is served in its
// place, a file of its own.
std::set<std::string> gInsideBytes;
Router* gRouter = nullptr;
Handler* gHandler = nullptr;

void Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void Remember(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    gInside.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      gInsideBytes.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
  // Links a path may pass through again and again: to the folder itself, by
  // a relative name and by its whole path, and a chain one link longer
  // than the system follows.
  fs::create_directory_symlink(".", root / "here");
  fs::create_directory_symlink(root, root / "root");
  fs::create_symlink("a.txt", root / "l40");
  for (int i = 39; i >= 0; --i) {
    fs::create_symlink("l" + std::to_string(i + 1), root / ("l" + std::to_string(i)));
  }
  // Next to the root, never below it: no answer may show it.
  Write(fs::path(gBase) / "outside-secret/file.txt", "outside-secret");
  for (const auto& entry : fs::recursive_directory_iterator(root)) Remember(entry.path());
  Remember(root);
  gRoot = root.string();
}

void RemoveFixture() {
  std::error_code ignored;
  if (!gBase.empty()) fs::remove_all(gBase, ignored);
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

std::string_view HeaderValue(std::string_view head, std::string_view name) {
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, end - pos);
    if (StartsWith(line, name) && line.size() > name.size() + 1 && line[name.size()] == ':') {
      return line.substr(name.size() + 2);
    }
    pos = end + 2;
  }
  return {};
}

// One response as it went out on the wire.
void CheckWire(std::string_view response, bool last) {
  std::size_t headEnd = response.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string_view::npos, "a response starts with a whole head");
  std::string_view head = response.substr(0, headEnd + 2);
  std::string_view body = response.substr(headEnd + 4);
  FUZZ_CHECK(StartsWith(head, "HTTP/1.1 "), "status line");
  int dates = 0;
  int lengths = 0;
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, end - pos);
    FUZZ_CHECK(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos,
               "no line break inside a header");
    std::size_t colon = line.find(": ");
    FUZZ_CHECK(colon != std::string_view::npos && colon > 0, "a header line has a name");
    std::string_view name = line.substr(0, colon);
    if (name == "Date") ++dates;
    if (name == "Content-Length") ++lengths;
    pos = end + 2;
  }
  FUZZ_CHECK(dates == 1, "exactly one Date header");
  FUZZ_CHECK(lengths <= 1, "at most one Content-Length");
  if (!body.empty()) {
    FUZZ_CHECK(lengths == 1, "a body is announced by its length");
    FUZZ_CHECK(HeaderValue(head, "Content-Length") == std::to_string(body.size()),
               "the body is as long as announced");
  }
  if (!last) FUZZ_CHECK(HeaderValue(head, "Connection") != "close", "only the last response closes");
}

bool Contains(std::string_view text, std::string_view what) {
  return std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

std::string_view StatusLine(std::string_view response) { return response.substr(0, response.find("\r\n")); }

void CheckAnswer(const Response& answer, const Request& request) {
  FUZZ_CHECK(answer.status >= 100 && answer.status <= 599, "a real status code");
  if (answer.file) {
    platform::FileStatus st = answer.file->Status();
    FUZZ_CHECK(st.ok(), "a served file can be queried");
    if (answer.file->Sealed()) {
      std::string bytes(static_cast<std::size_t>(st.size), '\0');
      const std::int64_t n = answer.file->ReadAt(bytes.data(), bytes.size(), 0);
      FUZZ_CHECK(n == static_cast<std::int64_t>(bytes.size()), "a sealed copy can be read whole");
      FUZZ_CHECK(gInsideBytes.count(bytes) == 1, "only copies of files below the root are served");
    } else {
      FUZZ_CHECK(gInside.count({st.device, st.inode}) == 1, "only files below the root are served");
    }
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFixture();
  std::atexit(RemoveFixture);
  static Router router;
  router.Handle("/", [](Response& w, const Request& r) { quillet::handler(gRoot, w, r); });
  gRouter = &router;
  static Handler checked = [](Response& answer, const Request& request) {
    gRouter->Serve(answer, request);
    CheckAnswer(answer, request);
  };
  gHandler = &checked;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input = fuzzing::AsText(data, size);
  if (size > kMaxInput) return 0;
  const Conversation whole = Converse(*gHandler, input);
  const Conversation small = Converse(*gHandler, input, 1 + size % 61, true, 1 + size % 997);
  for (const Conversation* c : {&whole, &small}) {
    for (std::size_t i = 0; i < c->responses.size(); ++i) {
      FUZZ_CHECK(!c->cut, "fixture files never shrink");
      CheckWire(c->responses[i], i + 1 == c->responses.size());
    }
  }
  // A client that waits for "100 Continue" is answered as soon as its head is
  // in, so there the answer depends on whether the body came with the head.
  if (Contains(input, "100-continue")) return 0;
  FUZZ_CHECK(whole.responses.size() == small.responses.size(), "how bytes arrive changes no response");
  for (std::size_t i = 0; i < whole.responses.size(); ++i) {
    FUZZ_CHECK(StatusLine(whole.responses[i]) == StatusLine(small.responses[i]),
               "how bytes arrive changes no status");
  }
  return 0;
}
