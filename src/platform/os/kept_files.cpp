#include "platform/os/kept_files.h"

namespace platform {

namespace {

// Windows: an open handle stops the user's editor from opening a served file
// alone, replacing it or deleting it, and the status query there names no
// file identity that a kept handle could be matched with. So no file is kept:
// each is closed once its answer is done.
#ifdef _WIN32
constexpr bool kKeepFiles = false;
#else
constexpr bool kKeepFiles = true;
#endif

bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.ok() && b.ok() && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs && a.isDir == b.isDir;
}

}  // namespace

bool KeptFiles::Sweep(TimePoint now) {
  bool any = false;
  for (Slot& s : slots_) {
    if (s.file && now - s.usedAt >= kUnused) s.file.reset();
    any = any || s.file;
  }
  return any;
}

bool KeptFiles::Any() const {
  for (const Slot& s : slots_) {
    if (s.file) return true;
  }
  return false;
}

KeptFiles::Slot* KeptFiles::Find(std::string_view path) {
  for (Slot& s : slots_) {
    if (s.file && s.path == path) return &s;
  }
  return nullptr;
}

void KeptFiles::Keep(std::string_view path, const std::shared_ptr<OpenFile>& file,
                     const FileStatus& status, TimePoint now) {
  Slot* victim = Find(path);
  if (victim == nullptr) {
    victim = &slots_[0];
    for (Slot& s : slots_) {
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
  victim->lastUse = ++uses_;
  victim->usedAt = now;
}

OpenedFile KeptFiles::Open(std::string_view path, const FileStatus* fresh, TimePoint now) {
  if (fresh != nullptr && fresh->ok() && !fresh->isDir) {
    if (Slot* s = Find(path)) {
      if (SameFile(s->status, *fresh)) {
        s->lastUse = ++uses_;
        s->usedAt = now;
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
  if (kKeepFiles && !status.isDir) Keep(path, opened.file, status, now);
  return {std::move(opened.file), status};
}

void KeptFiles::Forget(std::string_view path) {
  if (Slot* s = Find(path)) s->file.reset();
}

}  // namespace platform
