// The text an escaper works on and gives back. Most values pass through the
// escapers with nothing to change, so a Text may borrow the caller's bytes
// instead of copying them: an operation that changes nothing hands its input
// back as it came, borrowed or owned. A borrowed Text is valid only as long as
// what it was borrowed from (for an escaper: its argument values).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tarn::strip {

class Text {
 public:
  Text() = default;
  // Borrowing.
  Text(const char* s) : view_(s) {}
  Text(std::string_view s) : view_(s) {}
  Text(const std::string& s) : view_(s) {}
  // Owning.
  Text(std::string&& s) : owned_(std::move(s)), owns_(true) {}

  std::string_view view() const { return owns_ ? std::string_view(owned_) : view_; }
  operator std::string_view() const { return view(); }
  bool owns() const { return owns_; }
  bool empty() const { return view().empty(); }
  std::size_t size() const { return view().size(); }

  std::string str() const& { return std::string(view()); }
  std::string str() && { return owns_ ? std::move(owned_) : std::string(view_); }

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

 private:
  std::string owned_;
  std::string_view view_;
  bool owns_ = false;
};

}  // namespace tarn::strip
