// Test support: a fixture folder served in process by the program's own
// router and handler, with no socket and no process. The client's bytes go
// through an exchange as a connection would feed them; each response comes
// back as the client reads it off the wire, beside the log lines the
// requests left. Tables of requests and the answers they must get read
// straight from these.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversation.h"

namespace quillet::testing {

using Headers = std::multimap<std::string, std::string>;

// One response as the client reads it.
struct WireResponse {
  std::string status;  // the status line
  Headers headers;     // Date's value shown as "*"
  std::string body;
};

// Splits one response's bytes into status line, headers and body.
WireResponse ParseResponse(std::string_view bytes);

// A multipart answer's boundary is random; tables write this in its place.
// It is as long as a real one, so lengths in a table stay true.
inline const std::string kBoundary = "{boundary:" + std::string(49, '.') + "}";

// Puts kBoundary in place of a multipart answer's boundary, in its
// Content-Type and throughout its body, and returns the boundary it had
// ("" for any other answer).
std::string HideBoundary(WireResponse& answer);

// What a client's bytes brought: the same conversation the HTTP tests see.
using platform::http::testing::Conversation;

// The `i`th response of `c` as the client reads it.
WireResponse ResponseOf(const Conversation& c, std::size_t i);

// The log lines `c` left, without their "YYYY/MM/DD HH:MM:SS " prefix (a
// line whose prefix is not of that form is kept whole, so it shows).
std::vector<std::string> LogOf(const Conversation& c);

// A folder below the system's temp folder, made the root that the handler
// serves, and removed with its content at the end. Every file written gets
// kFileTime as its modification time, so answers can be known in full.
class ServedFolder {
 public:
  // Sun, 06 Nov 1994 08:49:37 GMT, in seconds since the Unix epoch.
  static constexpr std::int64_t kFileTime = 784111777;
  static constexpr const char* kFileTimeText = "Sun, 06 Nov 1994 08:49:37 GMT";

  ServedFolder();
  ~ServedFolder();
  ServedFolder(const ServedFolder&) = delete;
  ServedFolder& operator=(const ServedFolder&) = delete;

  // `relative` uses "/" on every host; folders on the way are made.
  void Write(const std::string& relative, const std::string& content) const;
  void MakeFolder(const std::string& relative) const;
  // False when the time could not be set.
  bool SetModified(const std::string& relative, std::int64_t seconds) const;
  void Rename(const std::string& from, const std::string& to) const;
  void Remove(const std::string& relative) const;

  // The path the handler names `relative` by in its log lines: the root and
  // the relative path joined with the host's separator.
  std::string HostPath(const std::string& relative) const;

  // Runs `clientBytes` through one connection's exchange, then ends the
  // client's side.
  Conversation Converse(std::string_view clientBytes) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The log lines the handler writes, for a path relative to the root.
std::string ServeLine(const ServedFolder& folder, const std::string& relative);
std::string NotExistLine(const ServedFolder& folder, const std::string& relative);

}  // namespace quillet::testing
