// POSIX paths: "/" is the only separator, there are no volumes, and a path is
// absolute when it begins with "/".
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path_rules.h"
#include "platform/os/path_rules_common.h"

namespace platform {

namespace {

constexpr char kSep = '/';

struct IsSep {
  bool operator()(char c) const { return c == kSep; }
};

bool isSep(char c) { return IsSep{}(c); }

// Writes the clean form of `path` into the empty `out`.
void cleanInto(std::string& out, std::string_view path) {
  pathrules::RestCleaner cleaner(out, kSep, IsSep{});
  cleaner.Add(path);
  cleaner.Finish();
  if (out.empty()) out.push_back('.');
}

std::string clean(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  cleanInto(out, path);
  return out;
}

bool isClean(std::string_view path) { return pathrules::CleansToItself(cleanInto, path); }

// The non-empty elements joined with separators and cleaned, read straight
// from the elements.
template <class Elements>
std::string joinElements(const Elements& elems) {
  std::size_t size = 0;
  for (std::string_view e : elems) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  pathrules::RestCleaner cleaner(out, kSep, IsSep{});
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) cleaner.Add(std::string_view(&kSep, 1));
    cleaner.Add(e);
    any = true;
  }
  if (!any) return {};
  cleaner.Finish();
  if (out.empty()) out.push_back('.');
  return out;
}

std::string join(const std::vector<std::string>& elems) { return joinElements(elems); }

std::string joinViews(std::initializer_list<std::string_view> elems) { return joinElements(elems); }

SplitResult split(std::string_view path) {
  std::size_t i = path.rfind(kSep);
  std::size_t cut = i == std::string_view::npos ? 0 : i + 1;
  return SplitResult{std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

bool isAbs(std::string_view path) { return !path.empty() && path.front() == kSep; }

}  // namespace

const PathRules& PosixPathRules() {
  static const PathRules rules{kSep, false, join, joinViews, clean, isClean, split, isAbs, isSep};
  return rules;
}

}  // namespace platform
