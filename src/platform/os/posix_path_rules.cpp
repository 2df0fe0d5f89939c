// POSIX paths: "/" is the only separator, there are no volumes, and a path is
// absolute when it begins with "/".
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path_rules.h"
#include "platform/os/path_rules_common.h"

namespace platform {

namespace {

constexpr char kSep = '/';

bool isSep(char c) { return c == kSep; }

std::string clean(std::string_view path) {
  std::string out = pathrules::cleanRest(path, kSep, isSep);
  return out.empty() ? std::string(".") : out;
}

std::string join(const std::vector<std::string>& elems) {
  std::string s;
  bool any = false;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (any) s += kSep;
    s += e;
    any = true;
  }
  return any ? clean(s) : std::string();
}

SplitResult split(std::string_view path) {
  std::size_t i = path.rfind(kSep);
  std::size_t cut = i == std::string_view::npos ? 0 : i + 1;
  return SplitResult{std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

bool isAbs(std::string_view path) { return !path.empty() && path.front() == kSep; }

}  // namespace

const PathRules& PosixPathRules() {
  static const PathRules rules{kSep, false, join, clean, split, isAbs, isSep};
  return rules;
}

}  // namespace platform
