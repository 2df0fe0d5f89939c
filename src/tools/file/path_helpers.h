// Path helpers: existence and kind of a path, and splitting, joining and
// going one folder up. The free functions use the host's path rules and status
// query; PathHelpers takes them as parameters so that either flavour can be
// worked on with a scripted file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"
#include "platform/os/file_status.h"
#include "platform/os/path_rules.h"

namespace tarn::file {

struct PathHelpers {
  const platform::PathRules& rules;
  platform::StatusQuery status;

  // True unless the status query says the path does not exist: a query that
  // fails for any other reason (access denied, a bad name) counts as existing.
  bool PathExists(std::string_view path) const;
  // True when the path exists and a second query reports a folder.
  bool IsDir(std::string_view path) const;
  platform::SplitResult SplitPath(std::string_view path) const;
  // An empty first element becomes the rules' separator, in the caller's list,
  // so the joined path is rooted; then the rules join.
  std::string JoinPath(std::vector<std::string>& elem) const;
  // One folder up. A file (or a path that does not exist) keeps its name and
  // moves up from the folder that holds it. The only error is "no parent path".
  errors::Result<std::string> ParentPath(std::string_view path) const;
};

// The host's rules and status query.
const PathHelpers& HostPathHelpers();

bool PathExists(std::string_view path);
bool IsDir(std::string_view path);
platform::SplitResult SplitPath(std::string_view path);
std::string JoinPath(std::vector<std::string>& elem);
errors::Result<std::string> ParentPath(std::string_view path);

}  // namespace tarn::file
