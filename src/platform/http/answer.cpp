/*
 * Looks up headers by name for answers and requests, and recycles an answer's header strings:
 * Clear moves them to spare_, and Set takes them back before making new ones.
 */
#include "platform/http/answer.h"
#include "platform/http/request.h"

namespace platform::http {

namespace {
// Folds ASCII letters only, so the result does not depend on the locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

void Answer::Set(std::string_view name, std::string_view value) {
  // Replacing in place keeps one entry per name, and the name keeps its first spelling.
  for (auto& [n, v] : headers) {
    if (SameName(n, name)) {
      v.assign(value);
      return;
    }
  }
  if (spare_.empty()) {
    headers.emplace_back(name, value);
    return;
  }
  auto& [n, v] = spare_.back();
  // Assigning reuses the buffers the spare pair already owns, so short texts need no new
  // allocation.
  n.assign(name);
  v.assign(value);
  headers.push_back(std::move(spare_.back()));
  spare_.pop_back();
}

void Answer::Clear() {
  written = false;
  status = 200;
  // A rare long value (a redirect to a long path) is let go rather than kept.
  constexpr std::size_t kKept = 256;
  for (auto& header : headers) {
    // Capacity counts, not length: a pair whose value once grew to 300 bytes is dropped whole,
    // even if it now holds a short text.
    if (header.first.capacity() <= kKept && header.second.capacity() <= kKept) {
      spare_.push_back(std::move(header));
    }
  }
  headers.clear();
  body.clear();
  file.reset();
  fileSize = 0;
}

// The pointer leads into headers, so use it before the next Set or Clear.
const std::string* Answer::Find(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) return &v;
  }
  return nullptr;
}

std::uint64_t Answer::BodySize() const {
  std::uint64_t n = 0;
  for (const auto& p : body) n += p.size();
  return n;
}

// An absent header and an empty one both give an empty view; only found tells them apart.
std::string_view Request::Header(std::string_view name, bool* found) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) {
      if (found) *found = true;
      return v;
    }
  }
  if (found) *found = false;
  return {};
}

}  // namespace platform::http
