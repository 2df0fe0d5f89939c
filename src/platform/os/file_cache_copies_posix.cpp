// Sealed copies of files on Linux: one per version for the process, made
// off the loops, within a part of the memory the process may use.
#include "platform/os/file_cache_parts_posix.h"

#ifdef __linux__

#include <utility>

#include "platform/os/memory.h"

namespace platform {

using namespace remembered;

namespace {

// `made`, counted among the bytes of copies alive for as long as anyone
// holds it.
std::shared_ptr<OpenFile> Counted(std::shared_ptr<OpenFile> made, std::uint64_t size,
                                  std::shared_ptr<std::atomic<std::uint64_t>> bytes) {
  *bytes += size;
  OpenFile* raw = made.get();
  return std::shared_ptr<OpenFile>(raw, [made = std::move(made), size, bytes = std::move(bytes)](OpenFile*) {
    *bytes -= size;
  });
}

}  // namespace

void FileCache::State::LetGoOfCopies(std::uint64_t wanted, TimePoint now) {
  std::uint64_t freed = 0;
  const std::uint64_t budget = CopyBudget(now);
  const std::uint64_t alive = copyBytes->load();
  for (Child* c = filesByUse.oldest(); c != nullptr && alive + wanted > budget + freed; c = filesByUse.Newer(*c)) {
    if (!c->copy) continue;
    freed += c->status.size;
    c->copy.reset();
    Changed();
  }
}

std::uint64_t FileCache::State::CopyBudget(TimePoint now) {
  if (limits.copyBytes != 0) return limits.copyBytes;
  if (!budgetRead || now - budgetAt >= kAllowanceAge) {
    budgetRead = true;
    budgetAt = now;
    copyBudget = (MemoryAllowance() + copyBytes->load()) / kCopyShare;
  }
  return copyBudget;
}

std::shared_ptr<OpenFile> FileCache::User::SealedCopy(std::string_view path, const FileStatus& version,
                                                      TimePoint now) {
  State& s = *cache_->state_;
  if (s.notify < 0 || !Clean(path)) return nullptr;
  // Only a file whose status was answered from memory can have a copy, and
  // such an answer is among this thread's recent ones: any other file is
  // passed over without a look at the cache.
  Recent* recent = RecentAnswer(path);
  if (recent == nullptr || !SameVersion(recent->status, version)) return nullptr;
  if (recent->copy) return recent->copy;
  // Whether a copy is worth making now is asked now and then, with the
  // answers given from here meanwhile.
  if (recent->copyAsked && now - recent->copyAskedAt < kAskForCopyEvery) return nullptr;
  recent->copyAsked = true;
  recent->copyAskedAt = now;
  const std::uint32_t answered = std::exchange(recent->answered, 0);
  std::unique_lock lock(s.mutex);
  s.DrainFor(arrivedAt_);
  // Only what is remembered: this looks, it does not learn.
  NodePtr at = s.root;
  Names names(path);
  int links = 0;
  Child* found = nullptr;
  while (at && !names.Done()) {
    const std::string_view name = names.Next();
    if (name == "." || name == "..") {
      if (name == ".." && at->parent != nullptr) at = s.Owner(*at->parent);
      continue;
    }
    auto it = at->children.find(name);
    if (it == at->children.end()) return nullptr;
    Child& c = it->second;
    if (c.kind == Kind::Folder) {
      at = c.folder;
    } else if (c.kind == Kind::Link && ++links <= kMaxLinks) {
      if (!c.target.empty() && c.target[0] == '/') at = s.root;
      names.Follow(c.target);
    } else if (c.kind == Kind::File && names.Done()) {
      found = &c;
    } else {
      return nullptr;
    }
  }
  if (found == nullptr) return nullptr;
  Child& c = *found;
  c.answered += answered;
  if (c.watch < 0 || c.leaseAgain || !SameVersion(c.status, version)) return nullptr;
  if (c.copy) {
    recent->copy = c.copy;
    return c.copy;
  }
  const std::int64_t wallNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(s.wall().time_since_epoch()).count();
  const std::uint64_t size = c.status.size;
  if (c.copyRefused || c.copyMaking || c.answered < kAnswersBeforeCopy || size == 0 ||
      wallNs - c.status.changedNs < kSettledNs ||
      size > s.CopyBudget(now)) {
    return nullptr;
  }
  if (s.copyBytes->load() + s.making + size > s.CopyBudget(now)) {
    // Room is made by letting go of the copies used longest ago; their bytes
    // come back once the answers that still send them are done.
    s.LetGoOfCopies(size, now);
    return nullptr;
  }
  // Made off this thread: the loop goes on serving meanwhile, and this
  // answer goes the ordinary way.
  c.copyMaking = true;
  s.making += size;
  if (!s.copiers) s.copiers = std::make_unique<WorkerPool>(1);
  std::shared_ptr<State> state = cache_->state_;
  NodePtr folder = s.Owner(*c.parent);
  std::string name(c.name);
  std::shared_ptr<OpenFile> file = c.file;
  const FileStatus status = c.status;
  s.copiers->Run([state, folder, name, file, status] {
    std::shared_ptr<OpenFile> made = OpenFile::SealedCopyOf(*file, status.size);
    State& shared = *state;
    std::lock_guard held(shared.mutex);
    // A change made while the copy was made has been heard of now, and the
    // file's own status shows a write that raised nothing (through a
    // mapping made before the lease).
    shared.making -= status.size;
    shared.Drain();
    if (!folder || !folder->live) return;
    auto it = folder->children.find(name);
    if (it == folder->children.end() || it->second.kind != Kind::File || it->second.file != file) return;
    Child& kept = it->second;
    kept.copyMaking = false;
    if (!made) {
      kept.copyRefused = true;
      return;
    }
    if (kept.leaseAgain || !SameVersion(kept.status, status) || !SameVersion(file->Status(), status)) return;
    kept.copy = Counted(std::move(made), status.size, shared.copyBytes);
    ++shared.copiesMade;
    shared.Changed();
  });
  return nullptr;
}

}  // namespace platform

#endif
