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
  // Runs of plain bytes go in whole; a path almost never holds anything else.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto u = static_cast<unsigned char>(path[i]);
    if (!IsControl(u)) continue;
    line.append(path.data() + plain, i - plain);
    const char escaped[] = {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
    line.append(escaped, sizeof escaped);
    plain = i + 1;
  }
  line.append(path.data() + plain, path.size() - plain);
}

}  // namespace quillet
