#include "request_table.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "main/handler.h"
#include "conversation.h"
#include "platform/router/router.h"

namespace quillet::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMultipart = "multipart/byteranges; boundary=";

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY/MM/DD HH:MM:SS "
bool HasLogPrefix(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigit(line[i]) : line[i] != kShape[i]) return false;
  }
  return true;
}

#ifdef _WIN32
// std::filesystem sets a time there through a call that cannot open a folder;
// the system's own call can, asked to open it as a folder.
bool SetWriteTime(const fs::path& path, std::int64_t seconds) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // 100 ns ticks since 1601.
  ULARGE_INTEGER ticks;
  ticks.QuadPart = (static_cast<std::uint64_t>(seconds) + 11644473600ull) * 10000000ull;
  FILETIME time{ticks.LowPart, ticks.HighPart};
  const bool set = SetFileTime(h, nullptr, nullptr, &time) != 0;
  CloseHandle(h);
  return set;
}
#endif

std::vector<std::string> LogLinesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (HasLogPrefix(line)) line.remove_prefix(20);
    lines.emplace_back(line);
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
  if (boundary.empty()) return "";
  type->second = std::string(kMultipart) + kBoundary;
  ReplaceAll(answer.body, boundary, kBoundary);
  return boundary;
}

struct ServedFolder::State {
  fs::path root;
  std::string workingPath;
  platform::router::Router router;
};

ServedFolder::ServedFolder() : state_(std::make_unique<State>()) {
  state_->root = fs::temp_directory_path() /
                 ("quillet-requests-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(state_->root);
  state_->workingPath = state_->root.string();
  state_->router.Handle("/", [root = state_->workingPath](platform::http::Response& w,
                                                          const platform::http::Request& r) {
    handler(root, w, r);
  });
}

ServedFolder::~ServedFolder() {
  std::error_code ignored;
  fs::remove_all(state_->root, ignored);
}

void ServedFolder::Write(const std::string& relative, const std::string& content) const {
  const fs::path p = state_->root / fs::path(relative).make_preferred();
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  SetModified(relative, kFileTime);
}

void ServedFolder::MakeFolder(const std::string& relative) const {
  fs::create_directories(state_->root / fs::path(relative).make_preferred());
}

bool ServedFolder::SetModified(const std::string& relative, std::int64_t seconds) const {
  const fs::path path = state_->root / fs::path(relative).make_preferred();
#ifdef _WIN32
  return SetWriteTime(path, seconds);
#else
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  std::error_code ec;
  fs::last_write_time(path, when, ec);
  return !ec;
#endif
}

void ServedFolder::Rename(const std::string& from, const std::string& to) const {
  fs::rename(state_->root / fs::path(from).make_preferred(), state_->root / fs::path(to).make_preferred());
}

void ServedFolder::Remove(const std::string& relative) const {
  fs::remove(state_->root / fs::path(relative).make_preferred());
}

std::string ServedFolder::HostPath(const std::string& relative) const {
  std::string path = state_->root.string();
  path += static_cast<char>(fs::path::preferred_separator);
  for (char c : relative) path += c == '/' ? static_cast<char>(fs::path::preferred_separator) : c;
  return path;
}

Conversation ServedFolder::Converse(std::string_view clientBytes) const {
  platform::http::testing::Conversation c = platform::http::testing::Converse(state_->router.AsHandler(), clientBytes);
  Conversation out;
  for (const std::string& r : c.responses) out.responses.push_back(ParseResponse(r));
  out.log = LogLinesOf(c.log);
  return out;
}

std::string ServeLine(const ServedFolder& folder, const std::string& relative) {
  return "Tarn serve file " + folder.HostPath(relative);
}

std::string NotExistLine(const ServedFolder& folder, const std::string& relative) {
  return "Tarn file " + folder.HostPath(relative) + " does not exist";
}

std::string NotFoundLine(const ServedFolder& folder, const std::string& relative) {
  return "Tarn file " + folder.HostPath(relative) + " not found";
}

}  // namespace quillet::testing
