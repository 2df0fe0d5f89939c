// POSIX paths: "/" is the only separator, there are no volumes, and a path is
// absolute when it begins with "/".
#include <cstring>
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

// Whether `path` is its own clean form, by one quick look at its elements:
// none empty, "." or "..", and no separator at the end. A relative path that
// starts with "..", which cleaning keeps, counts as not clean here.
bool plainlyClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == kSep) return false;
  std::size_t at = path.front() == kSep ? 1 : 0;
  for (;;) {
    const void* hit = std::memchr(path.data() + at, kSep, path.size() - at);
    const std::size_t end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - path.data())
                                : path.size();
    const std::string_view element = path.substr(at, end - at);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

bool isClean(std::string_view path) {
  return plainlyClean(path) || pathrules::CleansToItself(cleanInto, path);
}

// The non-empty elements joined with separators and cleaned. Elements that
// are clean already (a served root and a request path) glue into a clean
// path, so they are glued first and cleaned only when that is not so.
template <class Elements>
std::string joinElements(const Elements& elems) {
  std::size_t size = 0;
  for (std::string_view e : elems) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    // Repeated separators clean away, so the glue needs none where one is.
    const bool sepBefore = any && out.back() == kSep;
    if (sepBefore && e.front() == kSep) e.remove_prefix(1);
    if (any && !sepBefore && e.front() != kSep) out.push_back(kSep);
    out.append(e);
    any = true;
  }
  if (!any || plainlyClean(out)) return out;
  return clean(out);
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
