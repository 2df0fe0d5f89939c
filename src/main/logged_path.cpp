#include "main/logged_path.h"

namespace quillet {

namespace {
bool IsControl(unsigned char u) { return u < 0x20 || u == 0x7F; }
}  // namespace

std::string LoggedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  AppendLoggedPath(out, path);
  return out;
}

void AppendLoggedPath(std::string& line, std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (IsControl(u)) {
      line += "\\x";
      line.push_back(kHex[u >> 4]);
      line.push_back(kHex[u & 15]);
    } else {
      line.push_back(c);
    }
  }
}

}  // namespace quillet
