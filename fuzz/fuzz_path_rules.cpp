// The Windows and POSIX path rules on arbitrary paths: cleaning is a fixed
// point, splitting loses nothing, joins come out clean, and a URL path with no
// ".." element (as the rules split it) joined to a root never leaves that
// root.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/os/path_rules.h"

using platform::PathRules;

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Whether an element of `path`, as `rules` split it, is "..": the one way
// out of a folder that a join keeps. Decided by the rules' own split, so
// that a join and a split that disagree about where elements end show.
bool NamesParent(const PathRules& rules, std::string_view path) {
  for (std::string rest(path); !rest.empty();) {
    platform::SplitResult parts = rules.split(rest);
    if (parts.file == "..") return true;
    std::string dir = std::move(parts.dir);
    if (!dir.empty() && rules.isSeparator(dir.back())) {
      dir.pop_back();
    } else if (parts.file.empty()) {
      break;  // a volume's name alone: no element left
    }
    if (dir.size() >= rest.size()) break;
    rest = std::move(dir);
  }
  return false;
}

void Check(const PathRules& rules, std::string_view path, const std::vector<std::string>& elems,
           const std::vector<std::string>& roots) {
  std::string clean = rules.clean(path);
  FUZZ_CHECK(!clean.empty(), "a clean path is never empty");
  FUZZ_CHECK(rules.clean(clean) == clean, "cleaning is idempotent");
  // A device name ("NUL") counts as absolute only standing alone, so "NUL/"
  // is relative and cleans to the device; any other change of kind is wrong.
  const bool deviceAlone = clean.find_first_of("\\/") == std::string::npos;
  FUZZ_CHECK(rules.isAbs(clean) == rules.isAbs(path) || (!rules.isAbs(path) && deviceAlone),
             "cleaning keeps a path absolute or relative");

  platform::SplitResult parts = rules.split(path);
  FUZZ_CHECK(parts.dir + parts.file == path, "split loses nothing");
  for (char c : parts.file) FUZZ_CHECK(!rules.isSeparator(c), "a file name holds no separator");

  std::string joined = rules.join(elems);
  if (!joined.empty()) FUZZ_CHECK(rules.clean(joined) == joined, "a join comes out clean");

  // How the server maps a URL path onto its root folder: what it refuses
  // is its own to decide, and a path it lets through must hold no ".."
  // element as the rules see it after the root (where a leading "//" names
  // no share), or it may leave the root.
  std::string urlPath = "/" + std::string(path);
  for (const std::string& root : roots) {
    if (NamesParent(rules, root + urlPath)) continue;
    std::string under = rules.join({root, urlPath});
    FUZZ_CHECK(under == root || StartsWith(under, root + rules.separator),
               "a URL path without .. stays below the root");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view path = fuzzing::AsText(data, size);
  // The same bytes, cut at NULs, as the elements of a join.
  std::vector<std::string> elems;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = path.find('\0', start);
    elems.emplace_back(path.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  Check(platform::WindowsPathRules(), path, elems, {"C:\\site", "\\\\server\\share\\site"});
  Check(platform::PosixPathRules(), path, elems, {"/srv/site"});
  return 0;
}
