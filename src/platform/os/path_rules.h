// Path rules: join, clean, split and the absolute-path test, in two flavours.
// Both flavours are pure functions and exist on every host; `HostPathRules`
// names the one the running system follows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SplitResult {
  std::string dir;   // keeps its trailing separator
  std::string file;
};

struct PathRules {
  char separator;                   // the separator the rules write
  bool hasVolumes;                  // drive letters and network shares
  std::string (*join)(const std::vector<std::string>& elems);
  std::string (*clean)(std::string_view path);
  SplitResult (*split)(std::string_view path);
  bool (*isAbs)(std::string_view path);
  bool (*isSeparator)(char c);
};

const PathRules& WindowsPathRules();
const PathRules& PosixPathRules();
const PathRules& HostPathRules();

}  // namespace platform
