#include "platform/responder/resolve.h"

#include <optional>
#include <utility>

#include "platform/os/path_rules.h"

namespace platform::responder {

bool ContainsDotDot(std::string_view urlPath) {
  if (urlPath.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= urlPath.size(); ++i) {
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

// Where a lookup's answers come from: the file cache, or, with no `files`,
// the system every time.
struct Looking {
  FileCache::User* files;
  FileCache::TimePoint now;
};

void Look(Resolved& r, const Looking& through) {
  if (through.files == nullptr) {
    r.status = QueryStatus(r.path);
    r.file.reset();
    return;
  }
  FileCache::Found found = through.files->Query(r.path, through.now);
  r.status = found.status;
  r.file = std::move(found.file);
}

// One resolution. `folder` is set to the folder whose index page is missing
// where that is the outcome.
Resolved ResolveOnce(std::string_view root, std::string_view urlPath, const Looking& through,
                     std::string& folder) {
  Resolved r;
  r.path = HostPathRules().joinViews({root, urlPath});

  std::optional<Resolved> index;
  if (!urlPath.empty() && urlPath.back() == '/') {
    index.emplace();
    index->path = IndexPageOf(r.path);
    Look(*index, through);
    if (index->status.ok()) return std::move(*index);
  }

  Look(r, through);
  if (r.status.cause == FailureCause::NotExist) {
    r.outcome = Resolved::Outcome::Missing;
    return r;
  }
  if (!r.status.ok() || !r.status.isDir) return r;

  // A folder means its index page, which a trailing "/" has already looked
  // up; any failure but absence is left for the responder to answer.
  if (!index) {
    index.emplace();
    index->path = IndexPageOf(r.path);
    Look(*index, through);
  }
  if (index->status.cause == FailureCause::NotExist) {
    index->outcome = Resolved::Outcome::IndexMissing;
    folder = std::move(r.path);
  }
  return std::move(*index);
}

// Resolutions after the first that may ask the system, should the folder and
// its index page keep being seen in two different trees.
constexpr int kAgain = 4;

}  // namespace

Resolved ResolveUnderRoot(std::string_view root, std::string_view urlPath, FileCache::User& files,
                          FileCache::TimePoint now) {
  if (ContainsDotDot(urlPath)) {
    Resolved r;
    r.outcome = Resolved::Outcome::Refused;
    return r;
  }
  Looking through{&files, now};
  for (int again = 0;; ++again) {
    std::string folder;
    Resolved r = ResolveOnce(root, urlPath, through, folder);
    // Every other outcome rests on one lookup, or on one that proves the
    // other (an index page found proves its folder). "A folder without an
    // index page" rests on two, and a change between them (the site's link
    // turned to another tree, a folder removed) can pair a folder of one tree
    // with the absence of the index page of another: an answer the site never
    // had. It stands only when that very folder is seen to lack the page.
    if (r.outcome != Resolved::Outcome::IndexMissing || again == kAgain || FolderLacks(folder, kIndexPage)) {
      return r;
    }
    // Memory spoke of the tree as it was when the request came; the system
    // speaks of it as it is.
    through.files = nullptr;
  }
}

}  // namespace platform::responder
