// A response description: status, headers and a body source. The request path
// produces it; the connection writes it (the head and small bodies in one
// call, file regions as OutgoingResponse gathers them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class OpenFile;
}

namespace platform::http {

// One piece of a body: text, or a region of the response's open file.
struct BodyPiece {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool fromFile = false;

  static BodyPiece Text(std::string s) { return BodyPiece{std::move(s), 0, 0, false}; }
  static BodyPiece FileRegion(std::uint64_t off, std::uint64_t len) {
    return BodyPiece{{}, off, len, true};
  }
  std::uint64_t size() const { return fromFile ? length : text.size(); }
};

struct Response {
  bool written = false;  // false: the handler wrote nothing (an empty 200 follows)
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<BodyPiece> body;
  std::shared_ptr<OpenFile> file;  // the file that FileRegion pieces read from
  std::uint64_t fileSize = 0;      // its size as this request's status query found it
  // Its first bytes, read just before that status query (OpenFile's
  // FileStart): sent from here, without a read of their own.
  std::shared_ptr<const std::string> fileStart;

  void Set(std::string_view name, std::string_view value);  // replaces an earlier value
  // Back to an unwritten response, keeping the storage for the next one.
  void Clear();
  const std::string* Find(std::string_view name) const;
  std::uint64_t BodySize() const;

 private:
  // The headers of earlier responses, kept so that a response reused for one
  // request after another writes its headers without allocating.
  std::vector<std::pair<std::string, std::string>> spare_;
};

}  // namespace platform::http
