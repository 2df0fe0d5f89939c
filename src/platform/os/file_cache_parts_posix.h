// The parts of the file cache on Linux, shared by the files that make it:
// what it remembers of folders and names, and the state behind the lock.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/coarse_clock.h"
#include "platform/os/file_cache.h"
#include "platform/os/worker_pool.h"

namespace platform {

namespace remembered {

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
// A thread answering a file from its recent answers asks the cache whether
// it has a copy, or should make one, this often.
constexpr auto kAskForCopyEvery = std::chrono::milliseconds(50);
// Files asked for once that are remembered, for each file that may be held
// open.
constexpr std::size_t kAskedOncePerHeld = 4;
// The most paths a thread keeps its recent answers for.
constexpr std::size_t kRecentAnswers = 1024;
// Sealed copies: of files changed at least this long ago (a file being
// written is not copied half way), within a part of the memory the process
// may use, whose figure is read again after a while.
constexpr std::int64_t kSettledNs = 1'000'000'000;
constexpr std::uint64_t kCopyShare = 4;
constexpr auto kAllowanceAge = std::chrono::seconds(5);
// What one remembered name costs, beyond its text.
constexpr std::size_t kNameCost = 192;

// File systems whose changes all pass through this machine's kernel, and so
// raise notifications here: true for the one `fd` lies on.
bool LocalFileSystem(int fd);

// True when nobody holds the file open for writing, or has it mapped so: the
// system grants a read lease only then. The lease is let go at once; a
// writer that opens the file meanwhile waits that long.
bool NobodyWrites(int fd);

// The lease's word to a writer who opens the file while it is held: it would
// otherwise end the process. No part of the server asks for this signal.
void IgnoreLeaseBreaks();

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A clean absolute path: "/" or "/a/b", with no empty, "." or ".." element,
// and short enough for the system to take whole. Anything else is left to
// the system.
inline bool Clean(std::string_view path) {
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

inline int OpenAt(int dir, const char* name, int flags) {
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
  // Its places in the lists of the least recently used: every name, and
  // files held.
  Child* older = nullptr;
  Child* newer = nullptr;
  Child* olderFile = nullptr;
  Child* newerFile = nullptr;
};

// Children from the one used longest ago to the one used last, linked
// through the two of each child's links that are this list's.
class ByUse {
 public:
  ByUse(Child* Child::*older, Child* Child::*newer) : older_(older), newer_(newer) {}
  Child* oldest() const { return oldest_; }
  // `c` becomes the one used last.
  void Touch(Child& c) {
    if (newest_ == &c) return;
    Remove(c);
    c.*older_ = newest_;
    if (newest_ != nullptr) newest_->*newer_ = &c;
    newest_ = &c;
    if (oldest_ == nullptr) oldest_ = &c;
  }
  void Remove(Child& c) {
    if (c.*newer_ != nullptr) (c.*newer_)->*older_ = c.*older_;
    if (c.*older_ != nullptr) (c.*older_)->*newer_ = c.*newer_;
    if (newest_ == &c) newest_ = c.*older_;
    if (oldest_ == &c) oldest_ = c.*newer_;
    c.*older_ = c.*newer_ = nullptr;
  }
  // The one used next after `c`.
  Child* Newer(const Child& c) const { return c.*newer_; }

 private:
  Child* Child::*older_;
  Child* Child::*newer_;
  Child* newest_ = nullptr;
  Child* oldest_ = nullptr;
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

// Files asked for once, as a filter of hashes rather than a record each:
// a site with many more files than the cache may hold asks for most of
// them once in a long while, and remembering each of those by name would
// cost a record made and let go of on every request. A slot taken by
// another file forgets the one before; that only makes its second ask
// count as its first.
class AskedOnce {
 public:
  // Remembers up to about `slots` files at once.
  explicit AskedOnce(std::size_t slots = 0) : slots_(slots == 0 ? 1 : slots) {}
  // True when the file `name` in `folder` was asked for before (and is
  // forgotten now); else it is remembered.
  bool Again(const void* folder, std::string_view name) {
    const std::uint64_t key =
        std::hash<std::string_view>{}(name) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<std::uintptr_t>(folder);
    std::uint64_t& slot = slots_[key % slots_.size()];
    const std::uint64_t mark = key | 1;  // never 0, the empty slot
    if (slot == mark) {
      slot = 0;
      return true;
    }
    slot = mark;
    return false;
  }

 private:
  std::vector<std::uint64_t> slots_;
};

// Who a watch serves.
struct WatchUse {
  std::vector<Node*> folders;
  std::vector<Child*> files;
};

inline std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Appended, not joined with "+": GCC 12 warns, wrongly, of an overlapping
// copy in that.
inline std::string ProcPath(int fd) {
  std::string path = "/proc/self/fd/";
  path += std::to_string(fd);
  return path;
}

// What the system says `name` is in a folder, learnt without the cache's
// lock.
struct Learned {
  enum class What { Folder, File, Other, Link, Missing, AskSystem } what = What::AskSystem;
  std::shared_ptr<OpenFile> file;      // File, Other
  std::shared_ptr<Descriptor> folder;  // Folder
  bool readable = false;
  FileStatus status;
  std::string target;  // Link
  FileStart start;     // File: its first bytes, read just before its status
  bool outOfDescriptors = false;
};

// What the system says `name` is in the folder `at`, learnt without the
// cache's lock: opened from the folder's own descriptor, never by a path.
Learned Learn(const Node& at, std::string_view name);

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

}  // namespace remembered

struct FileCache::State {
  using Node = remembered::Node;
  using NodePtr = remembered::NodePtr;
  using Child = remembered::Child;
  using Kind = remembered::Kind;
  using Learned = remembered::Learned;
  using WatchUse = remembered::WatchUse;
  using AskedOnce = remembered::AskedOnce;
  using TextHash = remembered::TextHash;
  using TimePoint = FileCache::TimePoint;
  using ChildIt = std::unordered_map<std::string, Child, TextHash, std::equal_to<>>::iterator;

  std::mutex mutex;
  int notify = -1;
  int mounts = -1;
  Limits limits;
  WallClock wall = &CoarseSystemNow;

  NodePtr root;
  std::unordered_map<int, WatchUse> watches;

  // The names remembered, and the files held open, by when they were used.
  remembered::AskedOnce askedOnce;
  remembered::ByUse namesByUse{&Child::older, &Child::newer};
  remembered::ByUse filesByUse{&Child::olderFile, &Child::newerFile};
  std::size_t bytes = 0;
  std::size_t descriptors = 0;

  // Reading the queue of changes: `begun` counts the reads begun, and
  // `covered` is the highest count of those that read it to the end. A
  // read that began after a request's bytes arrived has seen every change
  // made before the request was sent.
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> covered{0};
  // Non-zero while a read under the lock is under way, from before it looks
  // at the queue until what it read is applied: a queue seen empty
  // meanwhile may only have been emptied by it.
  std::atomic<int> reading{0};
  // A change of mounts seen by a look without the lock (the look takes the
  // mounts' notice), for the next read under the lock to act on.
  std::atomic<bool> mountsMoved{false};
  // Counts every change of what the cache remembers that could change an
  // answer: what a thread remembers of its recent answers stands while this
  // stays as it was.
  std::atomic<std::uint64_t> changes{0};
  void Changed() { changes.fetch_add(1, std::memory_order_release); }

  // Sealed copies: the bytes of all of them alive, those that answers under
  // way still hold included.
  std::shared_ptr<std::atomic<std::uint64_t>> copyBytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t making = 0;  // bytes of the copies being made
  std::uint64_t copyBudget = 0;
  TimePoint budgetAt{};
  bool budgetRead = false;
  std::atomic<std::uint64_t> copiesMade{0};
  std::unique_ptr<WorkerPool> copiers;

  State(bool watch, Limits l);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // --- the lists of the least recently used ---

  void Touch(Child& c, TimePoint now);

  // --- watches ---

  // A watch on what `fd` is open on, whatever its path means by now.
  int WatchOpen(int fd, std::uint32_t events);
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
  void StopServing(int watch, Node* folder, Child* file);

  // --- forgetting ---

  // Lets go of child `it` of `folder`, and of all below it.
  void Drop(Node& folder, ChildIt it);
  void Drop(Node& folder, std::string_view name);

  // What `c` holds is let go of; a folder below it is handed to `below`.
  void Release(Child& c, std::vector<NodePtr>& below);
  void Retire(Node& n);
  // `folders`, all below them, and what they hold are let go of.
  void RetireAll(std::vector<NodePtr> folders);

  void ForgetAll();

  // Within the bounds again: the least recently used go first.
  void Trim();

  // The process ran out of descriptors: the files held longest unused go,
  // half of them, for the connections and the files being sent.
  void ShedFiles();

  // --- the queue of changes ---

  // Reads every change queued until now, and forgets what each touches.
  void Drain();

  void DrainFor(std::uint64_t arrivedAt);

  // Without the lock: true where every change queued before `arrivedAt` is
  // known to have been read, by an earlier read or because the queue is
  // seen empty now with no read under way and no change of mounts on the
  // thread's own view of them (`ownMounts`); else a read under the lock
  // must be made (DrainFor). Most requests find nothing queued, and every
  // loop taking the lock for each of them only to see that kept them
  // waiting for one another.
  bool CaughtUpWithoutLock(std::uint64_t arrivedAt, int ownMounts);

  // Raises `covered` to `mine`, never lowering it: reads made without the
  // lock end in any order.
  void Cover(std::uint64_t mine);

  void ReadEvents();

  void Apply(int watch, std::uint32_t mask, std::string_view name);

  // Forgets the folders and files a watch serves; each leaves the list as
  // it goes.
  void DropUsers(WatchUse use);

  // The shared hold on a live node, from the child that holds it.
  NodePtr Owner(Node& n);

  // A queue that overflowed lost changes: everything is forgotten, and the
  // watches start afresh.
  void Reset();

  // --- remembering ---

  NodePtr Root();

  ChildIt Put(Node& folder, std::string_view name, Child c, TimePoint now);

  // Records what was learnt of `name` in `folder`.
  std::optional<ChildIt> Record(Node& folder, std::string_view name, Learned& l, bool keep, TimePoint now);

  std::optional<ChildIt> Unsure(Node& folder, std::string_view name, TimePoint now);

  // Gives a file kept open its own watch and lease, so that its status can
  // be answered from memory; false where that cannot be had.
  bool Watch(Child& c);

  // True when `c`, a file kept open, used before at `previousUse` and asked
  // for again at `now`, is worth answering from memory.
  bool WorthWatching(const Child& c, TimePoint previousUse, TimePoint now) const;

  // --- sealed copies ---

  void LetGoOfCopies(std::uint64_t wanted, TimePoint now);

  std::uint64_t CopyBudget(TimePoint now);
};

}  // namespace platform
