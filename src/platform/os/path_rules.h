// Path rules: join, clean, split and the absolute-path test, in two flavours.
// Both flavours are pure functions and exist on every host; `HostPathRules`
// names the one the running system follows.
#pragma once

#include <initializer_list>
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
  // The same join, for elements that need not be copied into strings first.
  std::string (*joinViews)(std::initializer_list<std::string_view> elems);
  std::string (*clean)(std::string_view path);
  // Whether `path` is in clean form already (clean would give it back as it
  // is); asking costs no allocation.
  bool (*isClean)(std::string_view path);
  SplitResult (*split)(std::string_view path);
  bool (*isAbs)(std::string_view path);
  bool (*isSeparator)(char c);
};

const PathRules& WindowsPathRules();
const PathRules& PosixPathRules();
const PathRules& HostPathRules();

}  // namespace platform
