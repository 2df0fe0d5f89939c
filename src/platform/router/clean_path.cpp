/*
 * Cleans a path with a stack of views into it, or tells in one scan that no cleaning is needed.
 */
#include "platform/router/clean_path.h"

#include <vector>

namespace platform::router {

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view elem = path.substr(pos, slash - pos);
    if (elem == "..") {
      // With nothing kept there is nothing to drop, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
    } else if (!elem.empty() && elem != ".") {
      kept.push_back(elem);
    }
    pos = slash + 1;
  }

  std::string out;
  out.reserve(path.size() + 2);
  // An empty path keeps no element, so `out` stays empty and the test below never reaches
  // path.back().
  for (std::string_view elem : kept) {
    out.push_back('/');
    out.append(elem);
  }
  // A trailing "/" names a folder and survives; "/a/.." names the parent itself.
  if (out.empty() || (path.back() == '/')) out.push_back('/');
  return out;
}

bool IsCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t pos = 1;
  for (;;) {
    std::size_t slash = path.find('/', pos);
    std::string_view elem = path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    // Tested before the end check, so a last element counts too: "/a/.." is not clean.
    if (elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;  // the last element may be empty: "/a/"
    if (elem.empty()) return false;                   // "//" within the path
    pos = slash + 1;
  }
}

}  // namespace platform::router
