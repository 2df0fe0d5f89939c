#include "platform/os/path_rules_common.h"

#include <vector>

namespace platform::pathrules {

std::string cleanRest(std::string_view rest, char sep, bool (*isSep)(char)) {
  const bool rooted = !rest.empty() && isSep(rest.front());
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSep(rest[i])) ++i;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(elem);
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out;
  out.reserve(rest.size() + 1);
  if (rooted) out += sep;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += sep;
    out += kept[k];
  }
  return out;
}

}  // namespace platform::pathrules
