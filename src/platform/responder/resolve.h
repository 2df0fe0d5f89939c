// Which file a request's URL path means below a root folder: the one place
// that knows about "..", folders and their index pages. A request is resolved
// once: the handler logs from what was found, and the file responder serves
// from it.
#pragma once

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
  enum class Outcome {
    Refused,       // the URL path has a ".." element: nothing was looked up
    Serve,         // `path` goes to the responder, whatever its status
    Missing,       // `path` does not exist: nothing to serve
    IndexMissing,  // `path` is the index page of a folder that has none
  };
  Outcome outcome = Outcome::Serve;
  std::string path;
  FileStatus status;  // what a status query of `path` found
  // `path` open already, where the file cache had it so; else null.
  std::shared_ptr<OpenFile> file;
};

// The file that `urlPath` means below `root`: the root joined with the URL
// path, or, for a folder, the index page inside it. A path with a ".." element
// is refused before anything is looked up: its status queries would look
// outside the root and tell, by their answers, what exists there. A URL path
// ending in "/" most likely names a folder, so its index page is looked up
// first; found, it proves the folder a folder (the path runs through it),
// which spares the folder's own status query, and the outcome is the one the
// two queries would give. The queries go through `files`, at `now`. A folder
// found without an index page is seen to lack it in that very folder; else
// the path is resolved again, asking the system, as the tree changed between
// the two queries.
Resolved ResolveUnderRoot(std::string_view root, std::string_view urlPath, FileCache::User& files,
                          FileCache::TimePoint now);

}  // namespace platform::responder
