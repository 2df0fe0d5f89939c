#include "platform/os/path_rules_common.h"

namespace platform::pathrules {

RestCleaner::RestCleaner(std::string& out, char sep, bool (*isSep)(char))
    : out_(out), sep_(sep), isSep_(isSep), floor_(out.size()), keptUps_(out.size()) {}

void RestCleaner::Add(std::string_view piece) {
  if (!started_ && !piece.empty()) {
    started_ = true;
    if (isSep_(piece.front())) {
      rooted_ = true;
      out_ += sep_;
      floor_ = keptUps_ = out_.size();
    }
  }
  std::size_t i = 0;
  while (i < piece.size()) {
    if (isSep_(piece[i])) {
      EndElement();
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < piece.size() && !isSep_(piece[end])) ++end;
    if (!inElement_) StartElement();
    out_.append(piece.substr(i, end - i));
    i = end;
  }
}

void RestCleaner::Finish() { EndElement(); }

void RestCleaner::StartElement() {
  inElement_ = true;
  elementSep_ = out_.size();
  if (out_.size() > floor_) out_ += sep_;
  elementStart_ = out_.size();
}

// The element is written already; "." and ".." are taken back out again.
void RestCleaner::EndElement() {
  if (!inElement_) return;
  inElement_ = false;
  const std::string_view element(out_.data() + elementStart_, out_.size() - elementStart_);
  if (element == ".") {
    out_.resize(elementSep_);
  } else if (element == "..") {
    if (elementSep_ > keptUps_) {
      out_.resize(elementSep_);
      DropLastElement();
    } else if (rooted_) {
      out_.resize(elementSep_);  // nothing lies above the root
    } else {
      keptUps_ = out_.size();
    }
  }
}

// Elements never hold a separator, so the last one starts after the last
// separator at or above the floor (or at the floor itself).
void RestCleaner::DropLastElement() {
  std::size_t end = out_.size();
  while (end > floor_ && out_[end - 1] != sep_) --end;
  out_.resize(end > floor_ ? end - 1 : floor_);
}

bool CleansToItself(void (*cleanInto)(std::string&, std::string_view), std::string_view path) {
  thread_local std::string cleaned;
  cleaned.clear();
  cleanInto(cleaned, path);
  return cleaned == path;
}

}  // namespace platform::pathrules
