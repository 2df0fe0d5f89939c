#include "platform/os/file_cache.h"

#ifdef __linux__

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/coarse_clock.h"
#include "platform/os/memory.h"
#include "platform/os/posix_status.h"
#include "platform/os/worker_pool.h"

namespace platform {

namespace {

using TimePoint = FileCache::TimePoint;

// A folder is watched for its names coming and going, and for changes of its
// own (its rights above all, which decide whether anything below it can be
// opened); the events of the files in it are not asked for, so that the
// server's own opening and reading of them costs the queue nothing. A file
// whose status is answered from memory is watched for every change of its
// bytes or status, and for being opened.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// As the system follows links: at most this many on one path.
constexpr int kMaxLinks = 40;
// A name the cache could not be sure of is looked at again after this.
constexpr auto kRetry = std::chrono::seconds(1);
// Files held open and unused this long are let go, so that a quiet server
// holds few descriptors.
constexpr auto kUnused = std::chrono::seconds(60);
// A file kept open gets its status answered from memory (a watch of its
// own, a lease) only once it was asked for again while kept, and well
// within the time the least recently used file has been kept: otherwise it
// would most likely be let go before that pays.
constexpr std::uint32_t kKeptAnswers = 2;
constexpr int kWithinKeptTime = 4;
// A sealed copy costs a handful of calls to make and to let go of, and
// spares a read and a status query per answer: only a file answered from
// memory this often gets one.
constexpr std::uint32_t kAnswersBeforeCopy = 4;
// Sealed copies: of files changed at least this long ago (a file being
// written is not copied half way), within a part of the memory the process
// may use, whose figure is read again after a while.
constexpr std::int64_t kSettledNs = 1'000'000'000;
constexpr std::uint64_t kCopyShare = 4;
constexpr auto kAllowanceAge = std::chrono::seconds(5);
// What one remembered name costs, beyond its text.
constexpr std::size_t kNameCost = 192;

// File systems whose changes all pass through this machine's kernel, and so
// raise notifications here. A network file system's changes made elsewhere
// raise none.
bool ChangesAreSeenHere(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlay, changed through the overlay
    case 0x4D44:      // fat
    case 0x2011BAB0:  // exfat
    case 0x73717368:  // squashfs, read only
    case 0x9660:      // iso9660, read only
      return true;
    default:
      return false;
  }
}

bool LocalFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && ChangesAreSeenHere(fs.f_type);
}

// True when nobody holds the file open for writing, or has it mapped so: the
// system grants a read lease only then. The lease is let go at once; a
// writer that opens the file meanwhile waits that long.
bool NobodyWrites(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

// The lease's word to a writer who opens the file while it is held: it would
// otherwise end the process. No part of the server asks for this signal.
void IgnoreLeaseBreaks() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGIO, SIG_IGN); });
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A clean absolute path: "/" or "/a/b", with no empty, "." or ".." element,
// and short enough for the system to take whole. Anything else is left to
// the system.
bool Clean(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

int OpenAt(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A descriptor held by whoever holds this, closed with the last of them.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

enum class Kind : std::uint8_t {
  Folder,   // a folder, remembered as a node of its own
  File,     // a file held open
  Seen,     // a file asked for once: nothing is held of it
  Link,     // a symbolic link, with its target
  Missing,  // no such name
  Unsure,   // not remembered: the system is asked every time until retryAt
};

// What a name in a folder means.
struct Child {
  Kind kind = Kind::Unsure;
  Node* parent = nullptr;
  std::string_view name;  // the key it is held under
  NodePtr folder;         // Folder
  std::string target;     // Link
  // File: the open file; its status, where answered from memory; the file's
  // own watch, once it is.
  std::shared_ptr<OpenFile> file;
  FileStatus status;
  int watch = -1;
  bool leaseAgain = false;  // opened by someone since the last lease
  bool unwatchable = false;
  std::uint32_t kept = 0;      // queries answered while kept open, unwatched
  std::uint32_t answered = 0;  // queries answered from memory
  std::shared_ptr<OpenFile> copy;
  bool copyRefused = false;
  bool copyMaking = false;
  TimePoint usedAt{};
  TimePoint retryAt{};
  std::size_t cost = 0;
  // The lists of the least recently used: every name, and files held.
  Child* older = nullptr;
  Child* newer = nullptr;
  Child* olderFile = nullptr;
  Child* newerFile = nullptr;
};

// A folder the cache watches, under its path with no link in it.
struct Node {
  std::string path;
  Node* parent = nullptr;  // null for "/"
  std::string_view name;   // in the parent
  int watch = -1;
  std::shared_ptr<Descriptor> dir;
  bool readable = false;   // `dir` can be listed, not only passed through
  bool local = true;       // changes are seen here
  FileStatus status;
  bool statusStale = false;
  bool live = true;
  // Bumped whenever a name in it changes meaning, or it goes: a lookup made
  // without the lock stands only if this did not move meanwhile.
  std::uint64_t generation = 0;
  std::unordered_map<std::string, Child, TextHash, std::equal_to<>> children;
};

// Who a watch serves.
struct WatchUse {
  std::vector<Node*> folders;
  std::vector<Child*> files;
};

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What the system says `name` is in a folder, learnt without the cache's
// lock.
struct Learned {
  enum class What { Folder, File, Other, Link, Missing, AskSystem } what = What::AskSystem;
  std::shared_ptr<OpenFile> file;      // File, Other
  std::shared_ptr<Descriptor> folder;  // Folder
  bool readable = false;
  FileStatus status;
  std::string target;  // Link
  bool outOfDescriptors = false;
};

Learned Learn(const Node& at, std::string_view nameView) {
  Learned l;
  const std::string name(nameView);
  const int fd = OpenAt(at.dir->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      l.what = Learned::What::Missing;
    } else if (err == ELOOP) {
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(at.dir->fd, name.c_str(), target, sizeof target);
      if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
        l.what = Learned::What::Link;
        l.target.assign(target, static_cast<std::size_t>(n));
      }
    } else if (err == EACCES) {
      // Not to be read: a folder may still be passed through, and a file's
      // status is still what a status query gives.
      const int place = OpenAt(at.dir->fd, name.c_str(), O_PATH | O_NOFOLLOW);
      struct stat st;
      if (place >= 0 && ::fstat(place, &st) == 0) {
        l.status = StatusOf(st);
        if (S_ISDIR(st.st_mode)) {
          l.what = Learned::What::Folder;
          l.folder = std::make_shared<Descriptor>(place);
          return l;
        }
        l.what = S_ISLNK(st.st_mode) ? Learned::What::AskSystem : Learned::What::Other;
      }
      if (place >= 0) ::close(place);
    } else if (err == EMFILE || err == ENFILE) {
      l.outOfDescriptors = true;
    }
    return l;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return l;
  }
  l.status = StatusOf(st);
  if (S_ISDIR(st.st_mode)) {
    l.what = Learned::What::Folder;
    l.folder = std::make_shared<Descriptor>(fd);
    l.readable = true;
    return l;
  }
  l.file = OpenFile::Adopt(fd);
  l.what = S_ISREG(st.st_mode) ? Learned::What::File : Learned::What::Other;
  // A file that is a mount point of its own lies on a file system of its
  // own.
  if (l.what == Learned::What::File && l.status.device != at.status.device && !LocalFileSystem(fd)) {
    l.what = Learned::What::Other;
  }
  return l;
}

// A path's names one after another, with a link's target put in front of
// the names still to come.
class Names {
 public:
  explicit Names(std::string_view path) : rest_(path) {}
  bool Done() const { return pending_.empty() && rest_.find_first_not_of('/') == std::string_view::npos; }
  // The next name, valid until the next call; "." and ".." only come from
  // links' targets.
  std::string_view Next() {
    if (!pending_.empty()) {
      current_ = std::move(pending_.back());
      pending_.pop_back();
      return current_;
    }
    rest_.remove_prefix(std::min(rest_.size(), rest_.find_first_not_of('/')));
    const std::size_t end = std::min(rest_.size(), rest_.find('/'));
    const std::string_view name = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return name;
  }
  // The names of `target` come next. A target that ends in "/" names a
  // folder, as "." after its last name asks.
  void Follow(std::string_view target) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < target.size();) {
      std::size_t end = target.find('/', start);
      if (end == std::string_view::npos) end = target.size();
      if (end > start) names.emplace_back(target.substr(start, end - start));
      start = end + 1;
    }
    if (!names.empty() && target.back() == '/') names.emplace_back(".");
    // Pending names are taken from the back: the target's first name last.
    pending_.insert(pending_.end(), std::make_move_iterator(names.rbegin()),
                    std::make_move_iterator(names.rend()));
  }

 private:
  std::string_view rest_;
  std::vector<std::string> pending_;
  std::string current_;
};

}  // namespace

struct FileCache::State {
  std::mutex mutex;
  int notify = -1;
  int mounts = -1;
  Limits limits;
  WallClock wall = &CoarseSystemNow;

  NodePtr root;
  std::unordered_map<int, WatchUse> watches;

  // The names remembered, newest first, and the files held open.
  Child* newest = nullptr;
  Child* oldest = nullptr;
  Child* newestFile = nullptr;
  Child* oldestFile = nullptr;
  std::size_t bytes = 0;
  std::size_t descriptors = 0;

  // Reading the queue of changes: `begun` counts the reads begun, and
  // `covered` is the count of the last that read it to the end. A read
  // that began after a request's bytes arrived has seen every change made
  // before the request was sent.
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> covered{0};

  // Sealed copies: the bytes of all of them alive, those that answers under
  // way still hold included.
  std::shared_ptr<std::atomic<std::uint64_t>> copyBytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t making = 0;  // bytes of the copies being made
  std::uint64_t copyBudget = 0;
  TimePoint budgetAt{};
  bool budgetRead = false;
  std::atomic<std::uint64_t> copiesMade{0};
  std::unique_ptr<WorkerPool> copiers;

  State(bool watch, Limits l) : limits(l) {
    if (limits.descriptors == 0) {
      rlimit nofile{};
      const std::size_t limit =
          ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY ? nofile.rlim_cur : 1024;
      limits.descriptors = std::clamp<std::size_t>(limit / 4, 16, 16384);
    }
    if (limits.bytes == 0) limits.bytes = std::size_t{64} << 20;
    if (!watch) return;
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0) return;
    IgnoreLeaseBreaks();
    // Turns "priority" readable when anything is mounted or unmounted, which
    // changes what paths mean without a notification on any folder.
    mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  }
  ~State() {
    copiers.reset();  // waits for copies under way, which use the rest
    ForgetAll();
    if (notify >= 0) ::close(notify);
    if (mounts >= 0) ::close(mounts);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // --- the lists of the least recently used ---

  void Touch(Child& c, TimePoint now) {
    c.usedAt = now;
    if (c.kind == Kind::File) TouchFile(c);
    if (newest == &c) return;
    Unlist(c);
    c.older = newest;
    if (newest != nullptr) newest->newer = &c;
    newest = &c;
    if (oldest == nullptr) oldest = &c;
  }
  void Unlist(Child& c) {
    if (c.newer != nullptr) c.newer->older = c.older;
    if (c.older != nullptr) c.older->newer = c.newer;
    if (newest == &c) newest = c.older;
    if (oldest == &c) oldest = c.newer;
    c.older = c.newer = nullptr;
  }
  void TouchFile(Child& c) {
    if (newestFile == &c) return;
    UnlistFile(c);
    c.olderFile = newestFile;
    if (newestFile != nullptr) newestFile->newerFile = &c;
    newestFile = &c;
    if (oldestFile == nullptr) oldestFile = &c;
  }
  void UnlistFile(Child& c) {
    if (c.newerFile != nullptr) c.newerFile->olderFile = c.olderFile;
    if (c.olderFile != nullptr) c.olderFile->newerFile = c.newerFile;
    if (newestFile == &c) newestFile = c.olderFile;
    if (oldestFile == &c) oldestFile = c.newerFile;
    c.olderFile = c.newerFile = nullptr;
  }

  // --- watches ---

  // A watch on what `fd` is open on, whatever its path means by now.
  int WatchOpen(int fd, std::uint32_t events) {
    if (notify < 0) return -1;
    return ::inotify_add_watch(notify, ProcPath(fd).c_str(), events);
  }
  void Serves(int watch, Node* folder) { watches[watch].folders.push_back(folder); }
  void Serves(int watch, Child* file) { watches[watch].files.push_back(file); }
  template <typename T>
  static void Erase(std::vector<T*>& list, T* what) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == what) {
        list[i] = list.back();
        list.pop_back();
        return;
      }
    }
  }
  void StopServing(int watch, Node* folder, Child* file) {
    auto it = watches.find(watch);
    if (it == watches.end()) return;
    if (folder != nullptr) Erase(it->second.folders, folder);
    if (file != nullptr) Erase(it->second.files, file);
    if (it->second.folders.empty() && it->second.files.empty()) {
      watches.erase(it);
      ::inotify_rm_watch(notify, watch);
    }
  }

  // --- forgetting ---

  // Lets go of child `it` of `folder`, and of all below it.
  void Drop(Node& folder, std::unordered_map<std::string, Child, TextHash, std::equal_to<>>::iterator it) {
    ++folder.generation;
    std::vector<NodePtr> below;
    Release(it->second, below);
    folder.children.erase(it);
    while (!below.empty()) {
      NodePtr n = std::move(below.back());
      below.pop_back();
      for (auto& [name, child] : n->children) Release(child, below);
      n->children.clear();
      Retire(*n);
    }
  }
  void Drop(Node& folder, std::string_view name) {
    if (auto it = folder.children.find(name); it != folder.children.end()) Drop(folder, it);
  }

  // What `c` holds is let go of; a folder below it is handed to `below`.
  void Release(Child& c, std::vector<NodePtr>& below) {
    Unlist(c);
    bytes -= c.cost;
    if (c.kind == Kind::File) {
      UnlistFile(c);
      --descriptors;
      if (c.watch >= 0) StopServing(c.watch, nullptr, &c);
    }
    if (c.kind == Kind::Folder) below.push_back(std::move(c.folder));
  }
  void Retire(Node& n) {
    n.live = false;
    ++n.generation;
    if (n.watch >= 0) StopServing(n.watch, &n, nullptr);
    n.watch = -1;
    --descriptors;
  }

  // A folder that no longer means what it did, and all below it.
  void DropNode(Node& n) {
    if (n.parent == nullptr) return ForgetAll();
    Drop(*n.parent, n.name);
  }

  void ForgetAll() {
    if (!root) return;
    NodePtr was = std::move(root);
    std::vector<NodePtr> below;
    for (auto& [name, child] : was->children) Release(child, below);
    was->children.clear();
    Retire(*was);
    while (!below.empty()) {
      NodePtr n = std::move(below.back());
      below.pop_back();
      for (auto& [name, child] : n->children) Release(child, below);
      n->children.clear();
      Retire(*n);
    }
  }

  // Within the bounds again: the least recently used go first.
  void Trim() {
    while (descriptors > limits.descriptors && oldestFile != nullptr) {
      Child& c = *oldestFile;
      Drop(*c.parent, c.name);
    }
    while ((bytes > limits.bytes || descriptors > limits.descriptors) && oldest != nullptr) {
      Child& c = *oldest;
      Drop(*c.parent, c.name);
    }
  }

  // The process ran out of descriptors: the files held longest unused go,
  // half of them, for the connections and the files being sent.
  void ShedFiles() {
    for (std::size_t n = (descriptors + 1) / 2; n > 0 && oldestFile != nullptr; --n) {
      Child& c = *oldestFile;
      Drop(*c.parent, c.name);
    }
  }

  // --- the queue of changes ---

  // Reads every change queued until now, and forgets what each touches.
  void Drain() {
    const std::uint64_t mine = ++begun;
    if (notify < 0) return;
    pollfd wanted[2] = {{notify, POLLIN, 0}, {mounts, POLLPRI, 0}};
    const int n = ::poll(wanted, mounts >= 0 ? 2 : 1, 0);
    if (n < 0) {
      // Unable to look: nothing remembered can be trusted.
      ForgetAll();
    } else if (n > 0) {
      if (mounts >= 0 && (wanted[1].revents & (POLLPRI | POLLERR)) != 0) ForgetAll();
      if ((wanted[0].revents & POLLIN) != 0) ReadEvents();
    }
    covered.store(mine, std::memory_order_release);
  }

  void DrainFor(std::uint64_t arrivedAt) {
    if (covered.load(std::memory_order_acquire) > arrivedAt) return;
    Drain();
  }

  void ReadEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(notify, buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) ForgetAll();
        return;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string_view name =
            event->len > 0 ? std::string_view(event->name, ::strnlen(event->name, event->len))
                           : std::string_view();
        Apply(event->wd, event->mask, name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void Apply(int watch, std::uint32_t mask, std::string_view name) {
    if ((mask & IN_Q_OVERFLOW) != 0) return Reset();
    auto it = watches.find(watch);
    if (it == watches.end()) return;
    if ((mask & IN_IGNORED) != 0) {
      // The system let go of the watch: all it served is unsure now.
      WatchUse use = std::move(it->second);
      watches.erase(it);
      for (Node* n : use.folders) n->watch = -1;
      for (Child* c : use.files) c->watch = -1;
      DropUsers(std::move(use));
      return;
    }
    if (!name.empty()) {
      // A name in a watched folder: what it meant is forgotten, and the
      // folder's own status changed with it.
      std::vector<NodePtr> folders;
      for (Node* n : it->second.folders) folders.push_back(Owner(*n));
      for (const NodePtr& n : folders) {
        if (!n || !n->live) continue;
        n->statusStale = true;
        Drop(*n, name);
      }
      return;
    }
    if (mask == IN_OPEN) {
      // Opening changes nothing yet; the opener may be a writer, which the
      // next lease tells.
      for (Child* c : it->second.files) c->leaseAgain = true;
      return;
    }
    DropUsers(it->second);
  }

  // Forgets the folders and files a watch serves; each leaves the list as
  // it goes.
  void DropUsers(WatchUse use) {
    // Each drop may take others with it (a file below a folder), so every
    // step looks again at what is left.
    std::vector<std::pair<NodePtr, std::string>> names;
    for (Node* n : use.folders) {
      if (n->parent == nullptr) return ForgetAll();
      names.emplace_back(Owner(*n->parent), std::string(n->name));
    }
    for (Child* c : use.files) names.emplace_back(Owner(*c->parent), std::string(c->name));
    for (auto& [folder, name] : names) {
      if (folder && folder->live) Drop(*folder, name);
    }
  }

  // The shared hold on a live node, from the child that holds it.
  NodePtr Owner(Node& n) {
    if (n.parent == nullptr) return root;
    auto it = n.parent->children.find(n.name);
    return it != n.parent->children.end() && it->second.kind == Kind::Folder ? it->second.folder : nullptr;
  }

  // A queue that overflowed lost changes: everything is forgotten, and the
  // watches start afresh.
  void Reset() {
    ForgetAll();
    watches.clear();
    if (notify >= 0) ::close(notify);
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  // --- remembering ---

  NodePtr Root() {
    if (root) return root;
    if (notify < 0) return nullptr;
    const int fd = OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    auto n = std::make_shared<Node>();
    n->path = "/";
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

  using ChildIt = std::unordered_map<std::string, Child, TextHash, std::equal_to<>>::iterator;

  ChildIt Put(Node& folder, std::string_view name, Child c, TimePoint now) {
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

  // Records what was learnt of `name` in `folder`.
  std::optional<ChildIt> Record(Node& folder, std::string_view name, Learned& l, bool keep, TimePoint now) {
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
        if (keep) {
          c.kind = Kind::File;
          c.file = l.file;
          c.status = l.status;
        } else {
          c.kind = Kind::Seen;
        }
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

  std::optional<ChildIt> Unsure(Node& folder, std::string_view name, TimePoint now) {
    Child c;
    c.kind = Kind::Unsure;
    c.retryAt = now + kRetry;
    Put(folder, name, std::move(c), now);
    return std::nullopt;
  }

  // Gives a file kept open its own watch and lease, so that its status can
  // be answered from memory; false where that cannot be had.
  bool Watch(Child& c) {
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

  // True when `c`, a file kept open, used before at `previousUse` and asked
  // for again at `now`, is worth answering from memory.
  bool WorthWatching(const Child& c, TimePoint previousUse, TimePoint now) const {
    if (c.unwatchable && now < c.retryAt) return false;
    if (c.kept < kKeptAnswers) return false;
    if (descriptors < limits.descriptors || oldestFile == nullptr) return true;
    return (now - previousUse) * kWithinKeptTime < now - oldestFile->usedAt;
  }

  // --- sealed copies ---

  void LetGoOfCopies(std::uint64_t wanted, TimePoint now) {
    std::uint64_t freed = 0;
    const std::uint64_t budget = CopyBudget(now);
    const std::uint64_t alive = copyBytes->load();
    for (Child* c = oldestFile; c != nullptr && alive + wanted > budget + freed; c = c->newerFile) {
      if (!c->copy) continue;
      freed += c->status.size;
      c->copy.reset();
    }
  }

  std::uint64_t CopyBudget(TimePoint now) {
    if (limits.copyBytes != 0) return limits.copyBytes;
    if (!budgetRead || now - budgetAt >= kAllowanceAge) {
      budgetRead = true;
      budgetAt = now;
      copyBudget = (MemoryAllowance() + copyBytes->load()) / kCopyShare;
    }
    return copyBudget;
  }
};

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

FileCache::User::User(FileCache& cache) : cache_(&cache) {}

void FileCache::User::Arrived() { arrivedAt_ = cache_->state_->begun.load(std::memory_order_acquire); }

namespace {

FileCache::Found Asked(std::string_view path, FileCache::Counts& counts) {
  ++counts.asked;
  return {QueryStatus(path), nullptr};
}

}  // namespace

FileCache::Found FileCache::User::Query(std::string_view path, TimePoint now) {
  State& s = *cache_->state_;
  if (s.notify < 0 || !Clean(path)) return Asked(path, counts_);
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
      ++(asked ? counts_.asked : counts_.fromMemory);
      return {at->status, nullptr};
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
    // A file asked for once before is opened again, and kept this time.
    const bool again = it != at->children.end() && it->second.kind == Kind::Seen && last;
    if (it == at->children.end() || again) {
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
      std::optional<State::ChildIt> recorded = s.Record(*folder, name, l, again, now);
      s.Trim();
      if (last && (l.what == Learned::What::File || l.what == Learned::What::Other)) {
        // The file as opened just now: its status is the system's own.
        ++counts_.asked;
        return {l.status, l.file};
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
      case Kind::Seen:
        // Whatever is below a file or a missing name is missing, for as long
        // as that name means what it does now.
        ++(asked ? counts_.asked : counts_.fromMemory);
        return {FileStatus{FailureCause::NotExist}, nullptr};
      case Kind::File: {
        if (!last) {
          ++(asked ? counts_.asked : counts_.fromMemory);
          return {FileStatus{FailureCause::NotExist}, nullptr};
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
          const FileStatus fresh = file->Status();
          if (SameVersion(fresh, opened)) {
            ++counts_.asked;
            return {fresh, file};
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
        }
        return {c.status, c.file};
      }
      case Kind::Unsure:
        break;
    }
    break;
  }
  lock.unlock();
  return Asked(path, counts_);
}

std::shared_ptr<OpenFile> FileCache::User::SealedCopy(std::string_view path, const FileStatus& version,
                                                      TimePoint now) {
  State& s = *cache_->state_;
  if (s.notify < 0 || !Clean(path)) return nullptr;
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
  if (c.watch < 0 || c.leaseAgain || !SameVersion(c.status, version)) return nullptr;
  if (c.copy) return c.copy;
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
  });
  return nullptr;
}

bool FileCache::User::Sweep(TimePoint now) {
  State& s = *cache_->state_;
  std::lock_guard lock(s.mutex);
  s.Drain();
  while (s.oldestFile != nullptr && now - s.oldestFile->usedAt >= kUnused) {
    Child& c = *s.oldestFile;
    s.Drop(*c.parent, c.name);
  }
  return s.oldestFile != nullptr;
}

}  // namespace platform

#endif
