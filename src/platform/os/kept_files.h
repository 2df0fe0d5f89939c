// Open files kept across requests, so a small file that is asked for again is
// not opened, examined and closed every time. A kept file is used only when
// the request's own status query shows that the path still names the very same
// file (device, inode, size, modification and change times); anything else is
// opened afresh, so every answer reflects the file as it is now.
//
// One event loop keeps one of these, so lookups need no lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"

namespace platform {

struct OpenedFile {
  std::shared_ptr<OpenFile> file;  // null on failure
  FileStatus status;               // the open file's status, or the failure's cause
};

class KeptFiles {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A kept file not asked for this long is let go: an open descriptor keeps a
  // deleted file's space in use, and a site's owner who deletes a large file
  // should see the space come back at once, not when the slot is next needed.
  // A file asked for again within it, the case keeping is for, stays.
  static constexpr auto kUnused = std::chrono::seconds(2);

  // Opens `path` at `now`. `fresh`, when given, is a status query of `path`
  // made during this request; a kept file that matches it is used without
  // touching the file system again.
  OpenedFile Open(std::string_view path, const FileStatus* fresh, TimePoint now);

  // Lets go of a kept file once its path is known to be gone.
  void Forget(std::string_view path);

  // Lets go of the files not asked for since `now` - kUnused. True while any
  // file is still kept.
  bool Sweep(TimePoint now);
  bool Any() const;

 private:
  // A handful of entries covers the hot files of a site without holding many
  // descriptors.
  static constexpr std::size_t kSlots = 32;

  struct Slot {
    std::string path;
    std::shared_ptr<OpenFile> file;
    FileStatus status;
    std::uint64_t lastUse = 0;
    TimePoint usedAt;
  };

  Slot* Find(std::string_view path);
  void Keep(std::string_view path, const std::shared_ptr<OpenFile>& file, const FileStatus& status,
            TimePoint now);

  std::array<Slot, kSlots> slots_;
  std::uint64_t uses_ = 0;
};

}  // namespace platform
