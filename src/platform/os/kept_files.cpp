#include "platform/responder/open_files.h"

#include <array>
#include <chrono>
#include <string>

#include "platform/os/coarse_clock.h"
#include "platform/os/later.h"

namespace platform::responder {

namespace {

// Per event-loop thread, so lookups need no lock; a handful of entries covers
// the hot files of a site without holding many descriptors.
constexpr std::size_t kSlots = 32;

// A kept file not asked for this long is let go: an open descriptor keeps a
// deleted file's space in use, and a site's owner who deletes a large file
// should see the space come back at once, not when the slot is next needed.
// A file asked for again within it, the case keeping is for, stays.
constexpr auto kKeptUnused = std::chrono::seconds(2);

// Windows: an open handle stops the user's editor from opening a served file
// alone, replacing it or deleting it, and the status query there names no
// file identity that a kept handle could be matched with. So no file is kept:
// each is closed once its answer is done.
#ifdef _WIN32
constexpr bool kKeepFiles = false;
#else
constexpr bool kKeepFiles = true;
#endif

struct Slot {
  std::string path;
  std::shared_ptr<OpenFile> file;
  FileStatus status;
  std::uint64_t lastUse = 0;
  std::chrono::steady_clock::time_point usedAt;
};

struct Kept {
  std::array<Slot, kSlots> slots;
  std::uint64_t clock = 0;
  bool sweepDue = false;  // a sweep is asked for on this thread's loop
};

thread_local Kept kept;

void ScheduleSweep();

// Lets go of the files not asked for lately, and looks again later while any
// are kept.
void Sweep() {
  kept.sweepDue = false;
  const auto now = CoarseSteadyNow();
  bool any = false;
  for (Slot& s : kept.slots) {
    if (s.file && now - s.usedAt >= kKeptUnused) s.file.reset();
    any = any || s.file;
  }
  if (any) ScheduleSweep();
}

void ScheduleSweep() {
  if (kept.sweepDue) return;
  kept.sweepDue = RunLater(std::chrono::duration_cast<std::chrono::milliseconds>(kKeptUnused) / 2, Sweep);
}

bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.ok() && b.ok() && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs && a.isDir == b.isDir;
}

Slot* Find(std::string_view path) {
  for (Slot& s : kept.slots) {
    if (s.file && s.path == path) return &s;
  }
  return nullptr;
}

void Keep(std::string_view path, const std::shared_ptr<OpenFile>& file, const FileStatus& status) {
  Slot* victim = Find(path);
  if (victim == nullptr) {
    victim = &kept.slots[0];
    for (Slot& s : kept.slots) {
      if (!s.file) {
        victim = &s;
        break;
      }
      if (s.lastUse < victim->lastUse) victim = &s;
    }
  }
  victim->path.assign(path);
  victim->file = file;
  victim->status = status;
  victim->lastUse = ++kept.clock;
  victim->usedAt = CoarseSteadyNow();
  ScheduleSweep();
}

}  // namespace

OpenedFile OpenForRequest(std::string_view path, const FileStatus* fresh) {
  if (fresh != nullptr && fresh->ok() && !fresh->isDir) {
    if (Slot* s = Find(path)) {
      if (SameFile(s->status, *fresh)) {
        s->lastUse = ++kept.clock;
        s->usedAt = CoarseSteadyNow();
        return {s->file, s->status};
      }
      s->file.reset();  // the path names another file now
    }
  }
  OpenFile::Result opened = OpenFile::Open(path);
  if (!opened.file) return {nullptr, FileStatus{opened.cause}};
  FileStatus status = opened.file->Status();
  if (!status.ok()) return {nullptr, status};
  // Folders are listed or searched for their index afresh each time; only
  // files are worth keeping.
  if (kKeepFiles && !status.isDir) Keep(path, opened.file, status);
  return {std::move(opened.file), status};
}

void ForgetOpenFile(std::string_view path) {
  if (Slot* s = Find(path)) s->file.reset();
}

}  // namespace platform::responder
