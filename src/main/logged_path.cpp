#include "main/logged_path.h"

namespace quillet {

namespace {

// How many bytes at `i` form one well-formed UTF-8 character whose first byte
// is above 0x7F (0 when they do not). Only the second byte's range depends on
// the lead: it is what rules out overlong forms (E0, F0), surrogates (ED) and
// code points above U+10FFFF (F4).
std::size_t Utf8Length(std::string_view path, std::size_t i) {
  auto at = [&](std::size_t k) {
    return i + k < path.size() ? static_cast<unsigned char>(path[i + k]) : 0u;
  };
  auto continuation = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  const unsigned lead = at(0);
  std::size_t n = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (!continuation(at(k))) return 0;
  }
  return n;
}

// Whether the well-formed character of `n` bytes at `i` is one of the
// controls above 0x7F that a log line writes out.
bool IsControl(std::string_view path, std::size_t i, std::size_t n) {
  const auto b0 = static_cast<unsigned char>(path[i]);
  const auto b1 = static_cast<unsigned char>(path[i + 1]);
  if (n == 2) return (b0 == 0xC2 && b1 <= 0x9F) || (b0 == 0xD8 && b1 == 0x9C);  // C1, U+061C
  if (n != 3 || b0 != 0xE2) return false;
  const auto b2 = static_cast<unsigned char>(path[i + 2]);
  if (b1 == 0x80) return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xA8 && b2 <= 0xAE);  // U+200E, U+200F, U+2028 to U+202E
  return b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9;                                // U+2066 to U+2069
}

}  // namespace

std::string LoggedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  AppendLoggedPath(out, path);
  return out;
}

void AppendLoggedPath(std::string& line, std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Runs of plain bytes, and of well-formed text, go in whole; a path almost
  // never holds anything else.
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto u = static_cast<unsigned char>(path[i]);
    if (u >= 0x20 && u < 0x7F) {
      ++i;
      continue;
    }
    std::size_t escape = 1;  // a C0 control, DEL, or a byte that begins no character
    if (u >= 0x80) {
      const std::size_t n = Utf8Length(path, i);
      if (n != 0 && !IsControl(path, i, n)) {
        i += n;
        continue;
      }
      if (n != 0) escape = n;
    }
    line.append(path.data() + plain, i - plain);
    for (std::size_t k = 0; k < escape; ++k) {
      const auto b = static_cast<unsigned char>(path[i + k]);
      const char escaped[] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      line.append(escaped, sizeof escaped);
    }
    i += escape;
    plain = i;
  }
  line.append(path.data() + plain, path.size() - plain);
}

}  // namespace quillet
