#include "platform/responder/open_files.h"

#include <array>
#include <string>

namespace platform::responder {

namespace {

// Per event-loop thread, so lookups need no lock; a handful of entries covers
// the hot files of a site without holding many descriptors.
constexpr std::size_t kSlots = 32;

struct Slot {
  std::string path;
  std::shared_ptr<OpenFile> file;
  FileStatus status;
  std::uint64_t lastUse = 0;
};

struct Kept {
  std::array<Slot, kSlots> slots;
  std::uint64_t clock = 0;
};

thread_local Kept kept;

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
}

}  // namespace

OpenedFile OpenForRequest(std::string_view path, const FileStatus* fresh) {
  if (fresh != nullptr && fresh->ok() && !fresh->isDir) {
    if (Slot* s = Find(path)) {
      if (SameFile(s->status, *fresh)) {
        s->lastUse = ++kept.clock;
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
  if (!status.isDir) Keep(path, opened.file, status);
  return {std::move(opened.file), status};
}

void ForgetOpenFile(std::string_view path) {
  if (Slot* s = Find(path)) s->file.reset();
}

}  // namespace platform::responder
