#include "platform/os/file_cache_parts_posix.h"

#ifdef __linux__

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/posix_status.h"

namespace platform {

using namespace remembered;

FileCache::FileCache(bool watch) : FileCache(watch, Limits{}) {}
FileCache::FileCache(bool watch, Limits limits) : state_(std::make_shared<State>(watch, limits)) {}
FileCache::~FileCache() = default;

bool FileCache::Watching() const { return state_->notify >= 0; }

void FileCache::SetWallClock(WallClock clock) {
  std::lock_guard lock(state_->mutex);
  state_->wall = clock;
}

void FileCache::AwaitCopies() {
  WorkerPool* pool = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    pool = state_->copiers.get();
  }
  if (pool != nullptr) pool->AwaitIdle();
}

std::uint64_t FileCache::CopiesMade() const { return state_->copiesMade.load(); }

FileCache::User::User(FileCache& cache) : cache_(&cache) {
  if (cache.Watching()) mounts_.fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

FileCache::User::OwnMounts::~OwnMounts() {
  if (fd >= 0) ::close(fd);
}

void FileCache::User::ReadChangesBeforeAnswering() {
  arrivedAt_ = cache_->state_->begun.load(std::memory_order_acquire);
}

namespace {

FileCache::Found Asked(std::string_view path, FileCache::Counts& counts) {
  ++counts.asked;
  return {QueryStatus(path), nullptr, nullptr};
}

}  // namespace

FileCache::User::Recent* FileCache::User::RecentAnswer(std::string_view path) {
  State& s = *cache_->state_;
  // Bytes came since the queue of changes was last read to the end: it is
  // read first, under the lock.
  if (s.covered.load(std::memory_order_acquire) <= arrivedAt_) return nullptr;
  if (s.changes.load(std::memory_order_acquire) != recentAt_) {
    recent_.clear();
    return nullptr;
  }
  auto it = recent_.find(path);
  return it == recent_.end() ? nullptr : &it->second;
}

// Under the cache's lock.
void FileCache::User::Remember(std::string_view path, const FileStatus& status,
                               const std::shared_ptr<OpenFile>& file, const std::shared_ptr<OpenFile>& copy) {
  const std::uint64_t changes = cache_->state_->changes.load(std::memory_order_relaxed);
  if (changes != recentAt_ || recent_.size() >= kRecentAnswers) {
    recent_.clear();
    recentAt_ = changes;
  }
  Recent& r = recent_[std::string(path)];
  r.status = status;
  r.file = file;
  r.copy = copy;
}

FileCache::Found FileCache::User::Query(std::string_view path, TimePoint now) {
  State& s = *cache_->state_;
  if (s.notify < 0 || !Clean(path)) return Asked(path, counts_);
  s.CaughtUpWithoutLock(arrivedAt_, mounts_.fd);
  if (Recent* r = RecentAnswer(path)) {
    ++counts_.fromMemory;
    ++r->answered;
    return {r->status, r->file, nullptr};
  }
  std::unique_lock lock(s.mutex);
  s.DrainFor(arrivedAt_);
  NodePtr at = s.Root();
  if (!at) {
    lock.unlock();
    return Asked(path, counts_);
  }
  Names names(path);
  int links = 0;
  bool asked = false;  // the system was asked along the way
  TimePoint previousUse{};
  for (;;) {
    if (names.Done()) {
      // The path names a folder.
      if (at->statusStale) {
        struct stat st;
        if (::fstat(at->dir->fd, &st) != 0) {
          lock.unlock();
          return Asked(path, counts_);
        }
        at->status = StatusOf(st);
        at->statusStale = false;
        asked = true;
      }
      if (!asked) Remember(path, at->status, nullptr, nullptr);
      ++(asked ? counts_.asked : counts_.fromMemory);
      return {at->status, nullptr, nullptr};
    }
    const std::string_view name = names.Next();
    const bool last = names.Done();
    if (name == "." || name == "..") {
      if (name == ".." && at->parent != nullptr) at = s.Owner(*at->parent);
      if (!at) break;
      continue;
    }
    auto it = at->children.find(name);
    if (it != at->children.end() && it->second.kind == Kind::Unsure && now >= it->second.retryAt) {
      s.Drop(*at, it);
      it = at->children.end();
    }
    if (it == at->children.end()) {
      if (!at->local) break;
      // Learnt without the lock; it stands only where nothing in the folder
      // changed meanwhile.
      NodePtr folder = at;
      const std::uint64_t generation = folder->generation;
      lock.unlock();
      Learned l = Learn(*folder, name);
      lock.lock();
      asked = true;
      if (!folder->live || folder->generation != generation) break;
      if (l.outOfDescriptors) s.ShedFiles();
      // A file asked for once before is kept this time.
      const bool again = l.what == Learned::What::File && last && s.askedOnce.Again(folder.get(), name);
      std::optional<State::ChildIt> recorded = s.Record(*folder, name, l, again, now);
      s.Trim();
      if (last && (l.what == Learned::What::File || l.what == Learned::What::Other)) {
        // The file as opened just now: its status is the system's own.
        ++counts_.asked;
        return {l.status, l.file, std::move(l.start)};
      }
      if (l.what == Learned::What::File) {
        // Whatever is below a file is missing.
        ++counts_.asked;
        return {FileStatus{FailureCause::NotExist}, nullptr, nullptr};
      }
      if (!recorded) break;
      at = folder;
      if (!at->live) break;
      it = at->children.find(name);
      if (it == at->children.end()) break;
    } else {
      previousUse = it->second.usedAt;
      s.Touch(it->second, now);
    }
    Child& c = it->second;
    switch (c.kind) {
      case Kind::Folder:
        at = c.folder;
        continue;
      case Kind::Link:
        if (++links > kMaxLinks) break;
        if (!c.target.empty() && c.target[0] == '/') at = s.root;
        if (!at) break;
        names.Follow(c.target);
        continue;
      case Kind::Missing:
        // Whatever is below a missing name is missing, for as long as that
        // name means what it does now.
        if (!asked) Remember(path, FileStatus{FailureCause::NotExist}, nullptr, nullptr);
        ++(asked ? counts_.asked : counts_.fromMemory);
        return {FileStatus{FailureCause::NotExist}, nullptr, nullptr};
      case Kind::File: {
        if (!last) {
          if (!asked) Remember(path, FileStatus{FailureCause::NotExist}, nullptr, nullptr);
          ++(asked ? counts_.asked : counts_.fromMemory);
          return {FileStatus{FailureCause::NotExist}, nullptr, nullptr};
        }
        if (c.watch < 0 && s.WorthWatching(c, previousUse, now)) asked = s.Watch(c) || asked;
        if (c.watch < 0) {
          // Kept open, unwatched: its status is read from it, which is the
          // system's own answer for as long as nothing about the file
          // changed since it was opened (a change of its rights, say,
          // decides whether an open would succeed now).
          std::shared_ptr<OpenFile> file = c.file;
          const FileStatus opened = c.status;
          NodePtr folder = at;
          ++c.kept;
          lock.unlock();
          FileStart start;
          const FileStatus fresh = file->StatusWithStart(start);
          if (SameVersion(fresh, opened)) {
            ++counts_.asked;
            return {fresh, file, std::move(start)};
          }
          lock.lock();
          if (folder->live) {
            auto kept = folder->children.find(name);
            if (kept != folder->children.end() && kept->second.file == file) s.Drop(*folder, kept);
          }
          break;
        }
        if (c.leaseAgain) {
          struct stat st;
          if (NobodyWrites(c.file->fd()) && ::fstat(c.file->fd(), &st) == 0) {
            c.leaseAgain = false;
            const FileStatus status = StatusOf(st);
            // Someone opened it: the copy stays only where the file is as it
            // was (a write through a mapping changes its times).
            if (c.copy && !SameVersion(status, c.status)) c.copy.reset();
            c.status = status;
            asked = true;
            s.Changed();
          } else {
            s.Drop(*at, it);
            break;
          }
        }
        if (asked) {
          ++counts_.asked;
        } else {
          ++counts_.fromMemory;
          ++c.answered;
          Remember(path, c.status, c.file, c.copy);
        }
        return {c.status, c.file, nullptr};
      }
      case Kind::Unsure:
        break;
    }
    break;
  }
  lock.unlock();
  return Asked(path, counts_);
}

bool FileCache::User::Sweep(TimePoint now) {
  State& s = *cache_->state_;
  std::lock_guard lock(s.mutex);
  // Recent answers hold files the cache may have let go of.
  if (s.changes.load(std::memory_order_relaxed) != recentAt_) recent_.clear();
  s.Drain();
  while (s.filesByUse.oldest() != nullptr && now - s.filesByUse.oldest()->usedAt >= kUnused) {
    Child& c = *s.filesByUse.oldest();
    s.Drop(*c.parent, c.name);
  }
  return s.filesByUse.oldest() != nullptr;
}

}  // namespace platform

#endif
