// File status queries and open files, with the cause of a failure told apart
// the way the server's answers need it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class FailureCause : std::uint8_t {
  None,          // no failure
  NotExist,      // the entry, or a folder on the way to it, does not exist
  AccessDenied,
  InvalidName,   // a name the system refuses (on Linux also: a path holding a NUL byte)
  Other,
};

// What a status query learned. When `cause` is not None only `cause` is meaningful.
struct FileStatus {
  FailureCause cause = FailureCause::None;
  bool isDir = false;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the Unix epoch
  std::int64_t changedNs = 0;   // status change time where the system has one
  std::uint64_t device = 0;     // identity of the file: (device, inode)
  std::uint64_t inode = 0;

  bool ok() const { return cause == FailureCause::None; }
};

// A status query, replaceable in tests by a fake that answers from a table.
using StatusQuery = std::function<FileStatus(std::string_view path)>;

// The host's status query: follows links, like opening the path would.
FileStatus QueryStatus(std::string_view path);

// True when `folder` is a folder that has no entry `name` (or only a link
// leading nowhere), both seen in that one folder. A query of the folder and
// another of a name inside it each walk the path again, and a change between
// them (a symbolic link to the site turned to another tree) makes them speak
// of two different folders.
bool FolderLacks(std::string_view folder, std::string_view name);

}  // namespace platform
