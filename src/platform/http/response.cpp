/*
 * Holds a response's headers in a case-insensitive list whose strings circulate: Clear moves them
 * to a spare list, and later Set calls refill them.
 */
#include "platform/http/response.h"

#include <boost/beast/core/string.hpp>

namespace platform::http {


void Response::Set(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) {
      v.assign(value);
      return;
    }
  }
  if (spare_.empty()) {
    headers.emplace_back(name, value);
    return;
  }
  // Assigning reuses the spare strings' capacity; the pair must move out before pop_back destroys
  // its slot.
  auto& [n, v] = spare_.back();
  n.assign(name);
  v.assign(value);
  headers.push_back(std::move(spare_.back()));
  spare_.pop_back();
}

void Response::Clear() {
  written = false;
  status = 200;
  // A rare long value (a redirect to a long path) is let go rather than kept.
  constexpr std::size_t kKept = 256;
  for (auto& header : headers) {
    // One oversized string drops the whole pair: a 300-byte value takes its short name with it.
    if (header.first.capacity() <= kKept && header.second.capacity() <= kKept) {
      spare_.push_back(std::move(header));
    }
  }
  headers.clear();
  body.clear();
  file.reset();
  fileSize = 0;
  fileStart.reset();
}

// A later Set or Clear may invalidate the returned pointer.
const std::string* Response::Find(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) return &v;
  }
  return nullptr;
}

std::uint64_t Response::BodySize() const {
  std::uint64_t n = 0;
  for (const auto& p : body) n += p.size();
  return n;
}


}  // namespace platform::http
