// Blanks around a header value or one of its parts.
#pragma once

#include <string_view>

namespace platform::text {

// `s` without the spaces and tabs at either end (HTTP's optional whitespace).
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace platform::text
