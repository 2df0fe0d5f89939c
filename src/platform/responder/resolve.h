// What a request's URL path means below a root folder, and so what its answer
// is: the one place that knows about "..", folders and their index pages. A
// request is resolved once: the handler logs from what was found, and the
// file responder serves the answer as it was decided here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/file_cache.h"
#include "platform/os/file_status.h"
#include "platform/os/open_file.h"

namespace platform::responder {

// The page that stands for its folder.
inline constexpr std::string_view kIndexPage = "index.html";

// True when the URL path has a ".." element, "/" and "\" both separating.
bool ContainsDotDot(std::string_view urlPath);

// True when the URL path asks for a folder's index page by name.
bool NamesIndexPage(std::string_view urlPath);

// The index page's path inside `folder`, by the host's path rules.
std::string IndexPageOf(std::string_view folder);

struct Resolved {
  // What the URL path was found to mean, as the log lines tell it.
  enum class Found : std::uint8_t {
    Unlooked,      // the URL path has a ".." element: nothing was looked up
    Missing,       // `path` does not exist
    IndexMissing,  // `path` is the index page of a folder that has none
    Path,          // `path`, whatever its status query said
  };
  // What the answer is.
  enum class Answer : std::uint8_t {
    DotDot,    // 400: the URL path has a ".." element
    Nothing,   // nothing is written, and the server's empty 200 goes out
    Redirect,  // 301 to `location`
    Failure,   // by `status.cause`: 404, 403 or 500
    File,      // `file`, opened at OpenedAt(), of `status`
    Listing,   // the folder `file`, of `status`
  };
  Found found = Found::Unlooked;
  Answer answer = Answer::DotDot;
  // The file the URL path means: the root joined with it, or the index page
  // of the folder it names. Empty for a ".." element.
  std::string path;
  // Redirect: the path it points to, decoded and relative to the URL path.
  std::string location;
  // File and Listing: the index page inside `path` that `file` is, where
  // `path` is a folder named like one that has it; else empty.
  std::string innerPage;
  FileStatus status;
  std::shared_ptr<OpenFile> file;  // open for File and Listing, else null
  FileStart start;                 // File: its first bytes, read just before `status`

  // Where `file` was opened.
  std::string_view OpenedAt() const { return innerPage.empty() ? path : innerPage; }
};

// What `urlPath` means below `root` and what its answer is. A path with a
// ".." element is answered DotDot before anything is looked up: its status
// queries would look outside the root and tell, by their answers, what
// exists there.
//
// The path is the root joined with the URL path, or, for a folder, the index
// page inside it. A URL path ending in "/" most likely names a folder, so its
// index page is looked up first; found, it proves the folder a folder (the
// path runs through it), which spares the folder's own status query, and
// what is found is what the two queries would find. The queries go through
// `files`, at `now`. A folder found without an index page is seen to lack it
// in that very folder; else the path is resolved again, asking the system, as
// the tree changed between the two queries.
//
// The answer: nothing for a missing path; for a URL path that names an index
// page, a redirect to its folder ("./"); a missing index page is not found;
// any other path is opened (where the file cache has not opened it already),
// and a failure is answered by its cause. A folder that stands where an index
// page should (one named like it) is sent to its own URL with a "/" when the
// URL path lacks it, else answered with its own index page, or listed.
Resolved ResolveUnderRoot(std::string_view root, std::string_view urlPath, FileCache::User& files,
                          FileCache::TimePoint now);

}  // namespace platform::responder
