// HTTP's tokens: the words of method names, header names, transfer codings
// and media types, which carry no blanks, controls or separators.
#pragma once

#include <string_view>

namespace platform::text {

constexpr bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

constexpr bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

}  // namespace platform::text
