// File status answered from memory where the system can promise that memory
// is true: a status query costs a system call and a walk of the path, and a
// busy site asks about the same few files all day.
//
// The promise comes from the system's change notifications (inotify, on
// Linux). The kernel queues a notification as part of the change itself, so
// once a request has been read, every change that completed before the
// client sent it is already in the queue. The cache reads the queue after
// bytes have come in and before it answers from memory (Arrived, then
// Query): a change made before a request was sent always shows in that
// request's answer.
//
// What a remembered answer rests on is watched whole: every folder on the way
// from "/" (by the name looked up in it, so an unrelated file coming and going
// there costs nothing), every link followed on the way, and the file itself,
// whichever of its names a change goes through. Where notification cannot
// promise it, the system is asked every time:
// - a file that anyone holds open for writing, or maps so, whose writes
//   through the mapping raise no notification (the cache asks the system for
//   a read lease to learn that nobody does, and treats every later opening of
//   the file as a possible writer);
// - file systems other than the local ones, whose changes on other machines
//   raise nothing here;
// - a full watch table, or a queue that overflowed (then all is forgotten);
// - a change of what is mounted where (then all is forgotten);
// - hosts without inotify (Windows): there every query asks the system.
//
// One event loop keeps one of these, so it needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"

namespace platform {

class StatusCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Watches where the system allows it; without `watch`, or where it does
  // not, every query asks the system.
  explicit StatusCache(bool watch = true);
  ~StatusCache();
  StatusCache(const StatusCache&) = delete;
  StatusCache& operator=(const StatusCache&) = delete;

  // Bytes came in from clients: the next query reads the queue of changes
  // before it answers from memory.
  void Arrived() { ++arrivals_; }

  struct Found {
    FileStatus status;
    // For a file answered from memory: that file, open, whose status
    // `status` is, to be served from without opening it again.
    std::shared_ptr<OpenFile> file;
  };
  // What a status query of `path` (QueryStatus) says now, at `now`.
  Found Query(std::string_view path, TimePoint now);

  // A sealed copy of the file at `path` (OpenFile::SealedCopyOf) whose
  // bytes a socket may take by reference, where the cache still remembers
  // the file as `version` (a query's answer) and the file is worth one: its
  // status was answered from memory before, it has lain unchanged for a
  // while (a file being written is not copied half way), it is not empty,
  // and the loop's budget for copies has room. A copy goes with any change that
  // makes the cache forget the file. Null where there is none.
  std::shared_ptr<OpenFile> SealedCopy(std::string_view path, const FileStatus& version, TimePoint now);
  // The clock that tells how long ago a file changed (tests set one).
  using WallClock = std::chrono::system_clock::time_point (*)();
  void SetWallClock(WallClock clock) { wall_ = clock; }

  // Lets go of the open files not asked for since `now` - 2 s, as kept files
  // are. True while any is still held.
  bool Sweep(TimePoint now);

  // How queries were answered: from memory, or by asking the system.
  struct Counts {
    std::uint64_t fromMemory = 0;
    std::uint64_t asked = 0;
  };
  Counts counts() const { return counts_; }
  // False where every query asks the system.
  bool Watching() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  WallClock wall_;
  std::uint64_t arrivals_ = 0;
  Counts counts_;
};

}  // namespace platform
