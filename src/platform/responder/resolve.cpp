/*
 * Maps a URL path to a path below the root and looks up its status, preferring a folder's index
 * page to the folder itself. ResolveUnderRoot refuses ".." elements before it joins any path, then
 * queries the status cache through Look. The result describes whichever of the two was chosen, so
 * its path may be the index page's.
 */
#include "platform/responder/resolve.h"

#include <optional>
#include <utility>

#include "platform/os/path_rules.h"

namespace platform::responder {

bool ContainsDotDot(std::string_view urlPath) {
  if (urlPath.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= urlPath.size(); ++i) {
    // The end of the path closes the last element as a separator would. Whole elements are
    // compared: "a/.." is refused, "a..b" is not.
    if (i == urlPath.size() || urlPath[i] == '/' || urlPath[i] == '\\') {
      if (urlPath.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool NamesIndexPage(std::string_view urlPath) {
  constexpr std::string_view kSuffix = "/index.html";
  return urlPath.size() >= kSuffix.size() && urlPath.substr(urlPath.size() - kSuffix.size()) == kSuffix;
}

std::string IndexPageOf(std::string_view folder) { return HostPathRules().joinViews({folder, kIndexPage}); }

namespace {
void Look(Resolved& r, StatusCache& statuses, StatusCache::TimePoint now) {
  StatusCache::Found found = statuses.Query(r.path, now);
  r.status = found.status;
  r.file = std::move(found.file);
}
}  // namespace

Resolved ResolveUnderRoot(std::string_view root, std::string_view urlPath, StatusCache& statuses,
                          KeptFiles& kept, StatusCache::TimePoint now) {
  Resolved r;
  if (ContainsDotDot(urlPath)) {
    r.outcome = Resolved::Outcome::Refused;
    return r;
  }
  r.path = HostPathRules().joinViews({root, urlPath});

  std::optional<Resolved> index;
  if (!urlPath.empty() && urlPath.back() == '/') {
    index.emplace();
    index->path = IndexPageOf(r.path);
    Look(*index, statuses, now);
    // A usable index page settles the answer without a query for the folder itself.
    if (index->status.ok()) return std::move(*index);
  }

  Look(r, statuses, now);
  if (r.status.cause == FailureCause::NotExist) {
    kept.Forget(r.path);
    r.outcome = Resolved::Outcome::Missing;
    return r;
  }
  if (!r.status.ok() || !r.status.isDir) return r;

  // A folder means its index page, which a trailing "/" has already looked
  // up; any failure but absence is left for the responder to answer.
  if (!index) {
    index.emplace();
    index->path = IndexPageOf(r.path);
    Look(*index, statuses, now);
  }
  // IndexMissing thus means that the folder exists but its index page does not; the path returned
  // is still the index page's.
  if (index->status.cause == FailureCause::NotExist) index->outcome = Resolved::Outcome::IndexMissing;
  return std::move(*index);
}

}  // namespace platform::responder
