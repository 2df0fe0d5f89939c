// What the server knows of its files between requests, for the whole
// process: the folders on the way to them, names that are missing, files it
// holds open, and sealed copies of large files in memory. Asking the system
// costs a call and a walk of the path for every request, and a busy site
// asks about the same files all day.
//
// It is never dearer than asking. A file asked for once is opened and its
// status read from the open file, which is what asking would do, and
// nothing more: only a file asked for again is kept open, and only a file
// asked for again while kept has its status answered from memory. A miss
// of a site larger than what the cache may hold thus costs what asking
// costs.
//
// What it remembers it can promise is still true, from the system's change
// notifications (inotify, on Linux). The kernel queues a notification as
// part of the change itself, so once a request has been read, every change
// that completed before the client sent it is in the queue: the queue is
// read after a request's bytes arrive and before it is answered from memory
// (User::ReadChangesBeforeAnswering, then User::Query), and a change made before a request was
// sent always shows in that request's answer.
//
// - Every folder on the way is watched, one watch for the whole process;
//   its watch tells of names coming and going in it, so a missing name, a
//   link's target and which file a name means rest on it.
// - A file kept open has its status read from it on every query; only one
//   whose status is answered from memory has a watch of its own, which
//   tells of changes made through any of its names, and of anyone opening
//   it: whoever opens it may write through a shared mapping, which raises
//   no notification, and a read lease tells whether anybody does.
// - Where notification cannot promise it, the system is asked every time:
//   file systems other than the local ones, a file anyone holds open for
//   writing, a full watch table, an overflowed queue or a change of mounts
//   (then all is forgotten), hosts without inotify (Windows).
//
// Folders are remembered as the system finds them, each under its path with
// no link in it, and a name in a folder is always looked up from that very
// folder, never by a path that a change could lead elsewhere meanwhile.
//
// Loops of every thread share one cache; each talks to it through a User of
// its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"

namespace platform {

class FileCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallClock = std::chrono::system_clock::time_point (*)();

  // What the cache may hold; 0 leaves a bound to the process's own limits.
  struct Limits {
    std::size_t descriptors = 0;  // files and folders held open
    std::size_t bytes = 0;        // memory for what is remembered of them
    std::uint64_t copyBytes = 0;  // sealed copies alive, those still sent included
  };

  // Watches where the system allows it; without `watch`, or where it does
  // not, every query asks the system.
  explicit FileCache(bool watch = true);
  FileCache(bool watch, Limits limits);
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  struct Found {
    FileStatus status;  // what a status query (QueryStatus) of the path says
    // For a file: that file, open, whose status `status` is, to be served
    // from. Null for folders, and where the system was asked.
    std::shared_ptr<OpenFile> file;
    // Where `file` was read from just before its status was: its first bytes.
    FileStart start;
  };

  // How queries were answered: from memory, or by asking the system.
  struct Counts {
    std::uint64_t fromMemory = 0;
    std::uint64_t asked = 0;
  };

  // One thread's way in. Not shared between threads.
  class User {
   public:
    explicit User(FileCache& cache);

    // Bytes came in from clients: the next query reads the changes queued
    // until now before it answers from memory.
    void ReadChangesBeforeAnswering();

    // What a status query of `path` says now, at `now`.
    Found Query(std::string_view path, TimePoint now);

    // A sealed copy of the file at `path` (OpenFile::SealedCopyOf) whose
    // bytes a socket may take by reference, where the cache remembers the
    // file still as `version` (a query's answer) and has a copy of that
    // version. A file worth one (its status was answered from memory, it has
    // lain unchanged for a while, and the budget for copies has room) gets
    // one made off this thread; until it is there, null. A copy goes with
    // any change that makes the cache forget the file.
    std::shared_ptr<OpenFile> SealedCopy(std::string_view path, const FileStatus& version, TimePoint now);

    // Lets go of what has gone unused for long, and reads what changed: a
    // deleted file held open is let go without waiting for the next
    // request. True while anything is held.
    bool Sweep(TimePoint now);

    Counts counts() const { return counts_; }
    FileCache& cache() const { return *cache_; }

   private:
    // What this thread was last answered from memory, path by path, for as
    // long as nothing the cache holds has changed: a query answered from
    // here again takes no lock, which the threads would otherwise all take
    // for every request.
    struct Recent {
      FileStatus status;
      std::shared_ptr<OpenFile> file;
      std::shared_ptr<OpenFile> copy;
      std::uint32_t answered = 0;  // from here, since the cache last heard
      bool copyAsked = false;      // the cache was asked for a copy, at:
      TimePoint copyAskedAt{};
    };
    struct PathHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    Recent* RecentAnswer(std::string_view path);
    void Remember(std::string_view path, const FileStatus& status, const std::shared_ptr<OpenFile>& file,
                  const std::shared_ptr<OpenFile>& copy);

    // This thread's own look at the mount table's notices (Linux): each open
    // of the table is told of a change once, so a look at the queue of
    // changes without the lock sees on its own every change of mounts since
    // its last, whoever else looked.
    struct OwnMounts {
      int fd = -1;
      OwnMounts() = default;
      OwnMounts(const OwnMounts&) = delete;
      OwnMounts& operator=(const OwnMounts&) = delete;
      ~OwnMounts();
    };

    FileCache* cache_;
    OwnMounts mounts_;
    std::uint64_t arrivedAt_ = 0;  // the queue's reads begun when bytes last came
    Counts counts_;
    std::unordered_map<std::string, Recent, PathHash, std::equal_to<>> recent_;
    std::uint64_t recentAt_ = 0;  // the cache's count of changes they were taken at
  };

  // False where every query asks the system.
  bool Watching() const;
  // The clock that tells how long ago a file changed (tests set one).
  void SetWallClock(WallClock clock);
  // Waits until the sealed copies begun have been made or given up (tests).
  void AwaitCopies();
  // Sealed copies made so far.
  std::uint64_t CopiesMade() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// True when `a` and `b` are the same version of the same file: the same
// identity, size, and modification and change times.
bool SameVersion(const FileStatus& a, const FileStatus& b);

}  // namespace platform
