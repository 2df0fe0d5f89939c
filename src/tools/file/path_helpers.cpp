/*
 * Answers questions about paths through the rules and the status query it is given. ParentPath
 * builds on the other methods, and the free functions forward to one shared instance for the host.
 * No answer is kept, so each question queries the file system again.
 */
#include "tools/file/path_helpers.h"

#include <utility>

namespace tarn::file {

bool PathHelpers::PathExists(std::string_view path) const {
  return status(path).cause != platform::FailureCause::NotExist;
}

bool PathHelpers::IsDir(std::string_view path) const {
  if (!PathExists(path)) return false;
  platform::FileStatus st = status(path);
  // A failed query can still pass PathExists, so ok() is needed before isDir counts.
  return st.ok() && st.isDir;
}

platform::SplitResult PathHelpers::SplitPath(std::string_view path) const {
  return rules.split(path);
}

std::string PathHelpers::JoinPath(std::vector<std::string>& elem) const {
  // ParentPath relies on this: cutting "/a/b" at "/" gives "", "a", "b", and the empty element
  // stands for the root.
  if (!elem.empty() && elem.front().empty()) elem.front() = std::string(1, rules.separator);
  return rules.join(elem);
}

errors::Result<std::string> PathHelpers::ParentPath(std::string_view path) const {
  using Result = errors::Result<std::string>;
  const Result noParent = Result::Fail(errors::ErrorBase{0, "no parent path"});
  const char sep = rules.separator;

  platform::SplitResult parts = SplitPath(path);
  // `work` may view parts.dir, so `parts` has to outlive it.
  std::string_view work = IsDir(path) ? path : std::string_view(parts.dir);
  while (!work.empty() && work.back() == sep) work.remove_suffix(1);
  // A root such as "/" is trimmed to nothing and so has no parent.
  if (work.empty()) return noParent;

  // Only the rules' own separator divides here: a Windows path written with
  // "/" stays one element.
  std::vector<std::string> list;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = work.find(sep, start);
    list.emplace_back(work.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (list.empty() || (list.size() == 1 && list.front().empty())) return noParent;

  // The folder "/a/b" leaves "" and "a". For a file f in "/a/b" the same two are left and f is
  // added back, which names f inside "/a".
  list.pop_back();
  if (!IsDir(path)) list.push_back(std::move(parts.file));
  std::string joined = JoinPath(list);

  if (!rules.hasVolumes) return Result::Of(std::move(joined));
  // The join leaves a bare drive relative ("C:work"); this makes it rooted.
  std::string out;
  out.reserve(joined.size() + 2);
  for (char c : joined) {
    out += c;
    if (c == ':') out += sep;
  }
  return Result::Of(std::move(out));
}

const PathHelpers& HostPathHelpers() {
  // Built on the first call and shared by all later ones.
  static const PathHelpers helpers{platform::HostPathRules(), platform::QueryStatus};
  return helpers;
}

bool PathExists(std::string_view path) { return HostPathHelpers().PathExists(path); }
bool IsDir(std::string_view path) { return HostPathHelpers().IsDir(path); }
platform::SplitResult SplitPath(std::string_view path) { return HostPathHelpers().SplitPath(path); }
std::string JoinPath(std::vector<std::string>& elem) { return HostPathHelpers().JoinPath(elem); }
errors::Result<std::string> ParentPath(std::string_view path) { return HostPathHelpers().ParentPath(path); }

}  // namespace tarn::file
