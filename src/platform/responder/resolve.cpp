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

using Found = Resolved::Found;
using Answer = Resolved::Answer;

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
    r.start.reset();
    return;
  }
  FileCache::Found found = through.files->Query(r.path, through.now);
  r.status = found.status;
  r.file = std::move(found.file);
  r.start = std::move(found.start);
}

// One lookup. `folder` is set to the folder whose index page is missing
// where that is what was found.
Resolved LookOnce(std::string_view root, std::string_view urlPath, const Looking& through, std::string& folder) {
  Resolved r;
  r.found = Found::Path;
  r.path = HostPathRules().joinViews({root, urlPath});

  std::optional<Resolved> index;
  if (!urlPath.empty() && urlPath.back() == '/') {
    index.emplace();
    index->found = Found::Path;
    index->path = IndexPageOf(r.path);
    Look(*index, through);
    if (index->status.ok()) return std::move(*index);
  }

  Look(r, through);
  if (r.status.cause == FailureCause::NotExist) {
    r.found = Found::Missing;
    return r;
  }
  if (!r.status.ok() || !r.status.isDir) return r;

  // A folder means its index page, which a trailing "/" has already looked
  // up; any failure but absence is left for opening it to answer.
  if (!index) {
    index.emplace();
    index->found = Found::Path;
    index->path = IndexPageOf(r.path);
    Look(*index, through);
  }
  if (index->status.cause == FailureCause::NotExist) {
    index->found = Found::IndexMissing;
    folder = std::move(r.path);
  }
  return std::move(*index);
}

// Lookups after the first that may ask the system, should the folder and
// its index page keep being seen in two different trees.
constexpr int kAgain = 4;

Resolved LookUp(std::string_view root, std::string_view urlPath, FileCache::User* files, FileCache::TimePoint now) {
  Looking through{files, now};
  for (int again = 0;; ++again) {
    std::string folder;
    Resolved r = LookOnce(root, urlPath, through, folder);
    // Everything else found rests on one lookup, or on one that proves the
    // other (an index page found proves its folder). "A folder without an
    // index page" rests on two, and a change between them (the site's link
    // turned to another tree, a folder removed) can pair a folder of one tree
    // with the absence of the index page of another: an answer the site never
    // had. It stands only when that very folder is seen to lack the page.
    if (r.found != Found::IndexMissing || again == kAgain || FolderLacks(folder, kIndexPage)) return r;
    // Memory spoke of the tree as it was when the request came; the system
    // speaks of it as it is.
    through.files = nullptr;
  }
}

// `path` opened now, its status read from the open file, and its start
// before that; on failure `file` is null and `status` tells the cause.
void OpenNow(std::string_view path, std::shared_ptr<OpenFile>& file, FileStatus& status, FileStart& start) {
  OpenFile::Result opened = OpenFile::Open(path);
  file = std::move(opened.file);
  start.reset();
  status = file ? file->StatusWithStart(start) : FileStatus{opened.cause};
  if (!status.ok()) file.reset();
}

// The last element of a URL path ("." for the empty path).
std::string_view LastElement(std::string_view urlPath) {
  if (urlPath.empty()) return ".";
  auto slash = urlPath.rfind('/');
  return slash == std::string_view::npos ? urlPath : urlPath.substr(slash + 1);
}

void RedirectTo(Resolved& r, std::string location) {
  r.answer = Answer::Redirect;
  r.location = std::move(location);
  r.file.reset();
  r.start.reset();
}

void Fail(Resolved& r, FailureCause cause) {
  r.answer = Answer::Failure;
  r.status = FileStatus{cause};
  r.file.reset();
  r.start.reset();
}

// The answer to what `r` found for `urlPath`.
void Decide(Resolved& r, std::string_view urlPath) {
  if (r.found == Found::Missing) {
    r.answer = Answer::Nothing;
    return;
  }
  // Whatever stands at its path, an index page asked for by name is sent
  // to its folder.
  if (NamesIndexPage(urlPath)) return RedirectTo(r, "./");
  if (r.found == Found::IndexMissing) return Fail(r, FailureCause::NotExist);

  // The answer is what opening the path says: a status query may succeed
  // where opening fails (a file that may not be read), or fail for another
  // cause (a name that stands for a device).
  if (!r.file) OpenNow(r.path, r.file, r.status, r.start);
  if (!r.file) return Fail(r, r.status.cause);
  if (!r.status.isDir) {
    r.answer = Answer::File;
    return;
  }

  // A folder here is one named like an index page (any other was looked
  // inside). Its page is looked for in it only when the URL path names it
  // as a folder; else the client is sent there first.
  if (urlPath.empty() || urlPath.back() != '/') return RedirectTo(r, std::string(LastElement(urlPath)) + "/");
  std::shared_ptr<OpenFile> inner;
  FileStatus innerStatus;
  FileStart innerStart;
  std::string innerPath = IndexPageOf(r.path);
  OpenNow(innerPath, inner, innerStatus, innerStart);
  if (inner) {
    r.file = std::move(inner);
    r.status = innerStatus;
    r.start = std::move(innerStart);
    r.innerPage = std::move(innerPath);
  }
  r.answer = r.status.isDir ? Answer::Listing : Answer::File;
}

}  // namespace

Resolved ResolveUnderRoot(std::string_view root, std::string_view urlPath, FileCache::User& files,
                          FileCache::TimePoint now) {
  if (ContainsDotDot(urlPath)) {
    Resolved dotDot;
    dotDot.found = Found::Unlooked;
    dotDot.answer = Answer::DotDot;
    return dotDot;
  }
  // A path found that is gone by the time it is opened was taken away in
  // between (or the tree it lay in turned), and "found, but not there" is an
  // answer the site never had: it is looked up again, asking the system,
  // as the tree is now.
  FileCache::User* through = &files;
  for (int again = 0;; ++again) {
    Resolved r = LookUp(root, urlPath, through, now);
    Decide(r, urlPath);
    const bool goneMeanwhile =
        r.found == Found::Path && r.answer == Answer::Failure && r.status.cause == FailureCause::NotExist;
    if (!goneMeanwhile || again == kAgain) return r;
    through = nullptr;
  }
}

}  // namespace platform::responder
