// The file cache's memory on Linux: folders, names and files held, their
// watches, and letting go of them within bounds.
#include "platform/os/file_cache_parts_posix.h"

#ifdef __linux__

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/posix_status.h"

namespace platform {

using namespace remembered;

FileCache::State::NodePtr FileCache::State::Owner(Node& n) {
  if (n.parent == nullptr) return root;
  auto it = n.parent->children.find(n.name);
  return it != n.parent->children.end() && it->second.kind == Kind::Folder ? it->second.folder : nullptr;
}

FileCache::State::State(bool watch, Limits l) : limits(l) {
  if (limits.descriptors == 0) {
    rlimit nofile{};
    const std::size_t limit =
        ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY ? nofile.rlim_cur : 1024;
    limits.descriptors = std::clamp<std::size_t>(limit / 4, 16, 16384);
  }
  if (limits.bytes == 0) limits.bytes = std::size_t{64} << 20;
  if (!watch) return;
  // A file asked for again while a few times as many others were asked
  // for as the cache may hold open is worth keeping open.
  askedOnce = AskedOnce(kAskedOncePerHeld * limits.descriptors);
  notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify < 0) return;
  IgnoreLeaseBreaks();
  // Turns "priority" readable when anything is mounted or unmounted, which
  // changes what paths mean without a notification on any folder.
  mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

FileCache::State::~State() {
  copiers.reset();  // waits for copies under way, which use the rest
  ForgetAll();
  if (notify >= 0) ::close(notify);
  if (mounts >= 0) ::close(mounts);
}

void FileCache::State::Touch(Child& c, TimePoint now) {
  c.usedAt = now;
  namesByUse.Touch(c);
  if (c.kind == Kind::File) filesByUse.Touch(c);
}

int FileCache::State::WatchOpen(int fd, std::uint32_t events) {
  if (notify < 0) return -1;
  return ::inotify_add_watch(notify, ProcPath(fd).c_str(), events);
}

void FileCache::State::StopServing(int watch, Node* folder, Child* file) {
  auto it = watches.find(watch);
  if (it == watches.end()) return;
  if (folder != nullptr) Erase(it->second.folders, folder);
  if (file != nullptr) Erase(it->second.files, file);
  if (it->second.folders.empty() && it->second.files.empty()) {
    watches.erase(it);
    ::inotify_rm_watch(notify, watch);
  }
}

void FileCache::State::Drop(Node& folder, ChildIt it) {
  ++folder.generation;
  Changed();
  std::vector<NodePtr> below;
  Release(it->second, below);
  folder.children.erase(it);
  RetireAll(std::move(below));
}

// A list of folders, not a call per level: how deep a tree goes is the
// site's to decide.
void FileCache::State::RetireAll(std::vector<NodePtr> folders) {
  while (!folders.empty()) {
    NodePtr n = std::move(folders.back());
    folders.pop_back();
    for (auto& [name, child] : n->children) Release(child, folders);
    n->children.clear();
    Retire(*n);
  }
}

void FileCache::State::Drop(Node& folder, std::string_view name) {
  if (auto it = folder.children.find(name); it != folder.children.end()) Drop(folder, it);
}

void FileCache::State::Release(Child& c, std::vector<NodePtr>& below) {
  namesByUse.Remove(c);
  bytes -= c.cost;
  if (c.kind == Kind::File) {
    filesByUse.Remove(c);
    --descriptors;
    if (c.watch >= 0) StopServing(c.watch, nullptr, &c);
  }
  if (c.kind == Kind::Folder) below.push_back(std::move(c.folder));
}

void FileCache::State::Retire(Node& n) {
  n.live = false;
  ++n.generation;
  if (n.watch >= 0) StopServing(n.watch, &n, nullptr);
  n.watch = -1;
  --descriptors;
}

void FileCache::State::ForgetAll() {
  if (!root) return;
  Changed();
  std::vector<NodePtr> all;
  all.push_back(std::move(root));
  RetireAll(std::move(all));
}

void FileCache::State::Trim() {
  while (descriptors > limits.descriptors && filesByUse.oldest() != nullptr) {
    Child& c = *filesByUse.oldest();
    Drop(*c.parent, c.name);
  }
  while ((bytes > limits.bytes || descriptors > limits.descriptors) && namesByUse.oldest() != nullptr) {
    Child& c = *namesByUse.oldest();
    Drop(*c.parent, c.name);
  }
}

void FileCache::State::ShedFiles() {
  for (std::size_t n = (descriptors + 1) / 2; n > 0 && filesByUse.oldest() != nullptr; --n) {
    Child& c = *filesByUse.oldest();
    Drop(*c.parent, c.name);
  }
}

FileCache::State::NodePtr FileCache::State::Root() {
  if (root) return root;
  if (notify < 0) return nullptr;
  const int fd = OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  auto n = std::make_shared<Node>();
  n->path.push_back('/');  // not = "/": GCC 12 warns, wrongly, of an overlapping copy
  n->dir = std::make_shared<Descriptor>(fd);
  n->readable = true;
  n->watch = WatchOpen(fd, kFolderEvents);
  struct stat st;
  if (n->watch < 0 || ::fstat(fd, &st) != 0 || !LocalFileSystem(fd)) {
    if (n->watch >= 0 && watches.find(n->watch) == watches.end()) ::inotify_rm_watch(notify, n->watch);
    return nullptr;
  }
  n->status = StatusOf(st);
  Serves(n->watch, n.get());
  ++descriptors;
  root = std::move(n);
  return root;
}

FileCache::State::ChildIt FileCache::State::Put(Node& folder, std::string_view name, Child c, TimePoint now) {
  auto [it, added] = folder.children.try_emplace(std::string(name));
  if (!added) {
    Drop(folder, it);
    it = folder.children.try_emplace(std::string(name)).first;
  }
  Child& placed = it->second;
  placed = std::move(c);
  placed.parent = &folder;
  placed.name = it->first;
  placed.cost = kNameCost + it->first.size() + placed.target.size() +
                (placed.kind == Kind::Folder ? sizeof(Node) + placed.folder->path.size() : 0);
  bytes += placed.cost;
  if (placed.kind == Kind::File) ++descriptors;
  if (placed.kind == Kind::Folder) ++descriptors;
  Touch(placed, now);
  return it;
}

std::optional<FileCache::State::ChildIt> FileCache::State::Record(Node& folder, std::string_view name, Learned& l, bool keep, TimePoint now) {
  Child c;
  switch (l.what) {
    case Learned::What::Missing:
      c.kind = Kind::Missing;
      break;
    case Learned::What::Link:
      c.kind = Kind::Link;
      c.target = l.target;
      break;
    case Learned::What::File:
      // A file is kept only when asked for again; until then nothing of it
      // is remembered but its mark among those asked for once.
      if (!keep) return std::nullopt;
      c.kind = Kind::File;
      c.file = l.file;
      c.status = l.status;
      break;
    case Learned::What::Folder: {
      auto n = std::make_shared<Node>();
      n->path = Join(folder.path, name);
      n->parent = &folder;
      n->dir = l.folder;
      n->readable = l.readable;
      n->status = l.status;
      n->watch = WatchOpen(n->dir->fd, kFolderEvents);
      if (n->watch < 0) return Unsure(folder, name, now);
      n->local = LocalFileSystem(n->dir->fd);
      // Looked at again under the watch: a change made before it was set
      // is in the status now.
      struct stat st;
      if (::fstat(n->dir->fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (watches.find(n->watch) == watches.end()) ::inotify_rm_watch(notify, n->watch);
        return Unsure(folder, name, now);
      }
      n->status = StatusOf(st);
      Serves(n->watch, n.get());
      c.kind = Kind::Folder;
      c.folder = std::move(n);
      auto it = Put(folder, name, std::move(c), now);
      it->second.folder->name = it->first;
      if (!it->second.folder->local) {
        // Its names are not watched where they change.
        Drop(folder, it);
        return Unsure(folder, name, now);
      }
      return it;
    }
    case Learned::What::Other:
    case Learned::What::AskSystem:
      return Unsure(folder, name, now);
  }
  return Put(folder, name, std::move(c), now);
}

std::optional<FileCache::State::ChildIt> FileCache::State::Unsure(Node& folder, std::string_view name, TimePoint now) {
  Child c;
  c.kind = Kind::Unsure;
  c.retryAt = now + kRetry;
  Put(folder, name, std::move(c), now);
  return std::nullopt;
}

bool FileCache::State::Watch(Child& c) {
  const int fd = c.file->fd();
  const int watch = WatchOpen(fd, kFileEvents);
  struct stat st;
  // The status is read after the lease: whatever a writer did before it
  // is in the status, and whoever opens the file after it is heard of.
  if (watch < 0 || !NobodyWrites(fd) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (watch >= 0 && watches.find(watch) == watches.end()) ::inotify_rm_watch(notify, watch);
    c.unwatchable = true;
    c.retryAt = c.usedAt + kRetry;
    return false;
  }
  c.watch = watch;
  c.status = StatusOf(st);
  c.leaseAgain = false;
  Serves(watch, &c);
  return true;
}

bool FileCache::State::WorthWatching(const Child& c, TimePoint previousUse, TimePoint now) const {
  if (c.unwatchable && now < c.retryAt) return false;
  if (c.kept < kKeptAnswers) return false;
  if (descriptors < limits.descriptors || filesByUse.oldest() == nullptr) return true;
  return (now - previousUse) * kWithinKeptTime < now - filesByUse.oldest()->usedAt;
}

}  // namespace platform

#endif
