#include "main/logged_path.h"

namespace quillet {

namespace {

// How many bytes at the front of `rest` spell a control character in UTF-8
// (0 when they do not). Other text, valid or not, is written as it came.
std::size_t ControlLength(std::string_view rest) {
  auto at = [&](std::size_t i) { return i < rest.size() ? static_cast<unsigned char>(rest[i]) : 0u; };
  const unsigned first = at(0);
  if (first < 0x20 || first == 0x7F) return 1;
  if (first == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;  // C1
  if (first == 0xD8 && at(1) == 0x9C) return 2;                   // U+061C
  if (first == 0xE2 && at(1) == 0x80) {
    const unsigned third = at(2);
    if (third == 0x8E || third == 0x8F) return 3;    // U+200E, U+200F
    if (third >= 0xA8 && third <= 0xAE) return 3;    // U+2028 to U+202E
  }
  if (first == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;  // U+2066 to U+2069
  return 0;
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
  // Runs of plain bytes go in whole; a path almost never holds anything else.
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto u = static_cast<unsigned char>(path[i]);
    // Only these lead bytes can begin a control character.
    const std::size_t n =
        (u < 0x20 || u == 0x7F || u == 0xC2 || u == 0xD8 || u == 0xE2) ? ControlLength(path.substr(i)) : 0;
    if (n == 0) {
      ++i;
      continue;
    }
    line.append(path.data() + plain, i - plain);
    for (std::size_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(path[i + k]);
      const char escaped[] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      line.append(escaped, sizeof escaped);
    }
    i += n;
    plain = i;
  }
  line.append(path.data() + plain, path.size() - plain);
}

}  // namespace quillet
