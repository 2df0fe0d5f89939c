/*
 * Sets up the folder that whole-request tests are served from, and turns what comes back into
 * values that can be compared. Client bytes go through a router to the program's handler, on a
 * conversation loop that lives as long as the fixture, so later conversations meet whatever the
 * loop kept from earlier ones. Raw responses are then split into status, headers and body, and log
 * text into lines. Dates, log times and multipart boundaries differ from run to run, so they are
 * masked or stripped.
 */
#include "request_table.h"

#include "main/handler.h"
#include "conversation.h"
#include "platform/router/router.h"
#include "support/temp_folder.h"

namespace quillet::testing {

namespace {

constexpr std::string_view kMultipart = "multipart/byteranges; boundary=";

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // replaced again. `what` must not be empty: it would match at every position, and the loop would
  // not end while text is being inserted.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY/MM/DD HH:MM:SS "
bool HasLogPrefix(std::string_view line) {
  // Only the shape counts: 'd' takes any digit, so "9999/99/99 99:99:99 " passes too.
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigit(line[i]) : line[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<std::string> LogLinesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // 20 is the length of kShape; a line without the prefix stays whole.
    if (HasLogPrefix(line)) line.remove_prefix(20);
    lines.emplace_back(line);
    // A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a",
    // "" and "b".
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

WireResponse ParseResponse(std::string_view bytes) {
  WireResponse a;
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    a.status = bytes;  // no whole head: all of it shows as the status line
    return a;
  }
  const std::size_t lineEnd = bytes.find("\r\n");
  a.status = bytes.substr(0, lineEnd);
  // The last field's CRLF starts at headEnd, so `end` is found for each field. With no fields
  // lineEnd equals headEnd and the loop does not run.
  for (std::size_t at = lineEnd + 2; at < headEnd + 2;) {
    const std::size_t end = bytes.find("\r\n", at);
    std::string_view line = bytes.substr(at, end - at);
    const std::size_t colon = line.find(": ");
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2));
    a.headers.emplace(name, name == "Date" ? "*" : value);
    at = end + 2;
  }
  a.body = bytes.substr(headEnd + 4);
  return a;
}

std::string HideBoundary(WireResponse& answer) {
  auto type = answer.headers.find("Content-Type");
  if (type == answer.headers.end() || !type->second.starts_with(kMultipart)) return "";
  std::string boundary = type->second.substr(kMultipart.size());
  // An empty boundary must not reach ReplaceAll.
  if (boundary.empty()) return "";
  type->second = std::string(kMultipart) + kBoundary;
  ReplaceAll(answer.body, boundary, kBoundary);
  return boundary;
}

// Members are destroyed in reverse order, so the loop, which holds served files open, goes before
// the folder they lie in.
struct ServedFolder::State {
  TempFolder folder;
  std::string workingPath;
  platform::router::Router router;
  platform::http::testing::ConversationLoop loop;
};

ServedFolder::ServedFolder() : state_(std::make_unique<State>()) {
  state_->workingPath = state_->folder.path();
  state_->router.Handle("/", [root = state_->workingPath](platform::http::Response& w,
                                                          const platform::http::Request& r) {
    handler(root, w, r);
  });
}

ServedFolder::~ServedFolder() = default;

void ServedFolder::Write(const std::string& relative, const std::string& content) const {
  state_->folder.Write(relative, content);
  // Each write gets the same time, so a rewrite cannot be noticed by its time alone.
  SetModified(relative, kFileTime);
}

void ServedFolder::MakeFolder(const std::string& relative) const { state_->folder.MakeFolder(relative); }

bool ServedFolder::SetModified(const std::string& relative, std::int64_t seconds) const {
  return state_->folder.SetModified(relative, seconds);
}

void ServedFolder::Rename(const std::string& from, const std::string& to) const {
  state_->folder.Rename(from, to);
}

void ServedFolder::Remove(const std::string& relative) const { state_->folder.Remove(relative); }

std::string ServedFolder::HostPath(const std::string& relative) const { return state_->folder.PathOf(relative); }

Conversation ServedFolder::Converse(std::string_view clientBytes) const {
  return state_->loop.Converse(state_->router.AsHandler(), {clientBytes});
}

// at() throws when there is no response `i`, so tests check the count first.
WireResponse ResponseOf(const Conversation& c, std::size_t i) { return ParseResponse(c.responses.at(i)); }

std::vector<std::string> LogOf(const Conversation& c) { return LogLinesOf(c.log); }

std::string ServeLine(const ServedFolder& folder, const std::string& relative) {
  return "Tarn serve file " + folder.HostPath(relative);
}

std::string NotExistLine(const ServedFolder& folder, const std::string& relative) {
  return "Tarn file " + folder.HostPath(relative) + " does not exist";
}

}  // namespace quillet::testing
