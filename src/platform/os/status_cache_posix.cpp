#include "platform/os/status_cache.h"

#ifdef __linux__

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/os/coarse_clock.h"
#include "platform/os/posix_status.h"

namespace platform {

namespace {

using TimePoint = StatusCache::TimePoint;

// A folder is watched for its names coming and going, and for changes of its
// own (its rights above all, which decide whether anything below it can be
// opened). A file is watched for every change of its bytes or status, and for
// being opened: whoever opens it may be about to write through a mapping.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// Bounds on what one loop holds: paths remembered, files held open (they are
// descriptors, shared with the connections), and watches (kernel memory,
// counted against the user's limit).
constexpr std::size_t kMaxEntries = 1024;
constexpr std::size_t kMaxFiles = 32;
constexpr std::size_t kMaxWatches = 8192;
// As the system follows links: at most this many for one path.
constexpr int kMaxLinks = 40;
// Longer paths are left to the system: remembering one costs time and
// memory in proportion to its length for every folder on its way.
constexpr std::size_t kLongestPath = PATH_MAX;
constexpr auto kUnused = std::chrono::seconds(2);
// A path the cache could not be sure of is looked at again after this.
constexpr auto kRetry = std::chrono::seconds(1);
// Sealed copies: of files changed at least this long ago (a file being
// written is not copied half way), within this many bytes of copies a loop.
// Only a sealed copy is sent without reading it first, from its mapping or
// by reference, so every file worth remembering is worth one.
constexpr std::uint64_t kCopyFrom = 1;
constexpr std::int64_t kSettledNs = 1'000'000'000;
constexpr std::uint64_t kCopyBudget = 128 << 20;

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

// True when nobody holds the file open for writing, or has it mapped so: the
// system grants a read lease only then. The lease is let go at once; a
// writer that opens the file meanwhile waits that long.
bool NobodyWrites(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A name looked up in a watched folder: a change of what the name means shows
// as an event of that folder's watch, carrying the name.
struct Dependency {
  int watch;
  std::string name;
};

enum class Kind : std::uint8_t {
  Folder,
  File,
  Missing,
  Unsure,  // not remembered: the system is asked every time until kRetry
};

struct Entry {
  Kind kind = Kind::Unsure;
  FileStatus status;
  // A folder's path with no link in it; the names below it are looked up there.
  std::string canonical;
  // The watch of the folder or file itself.
  int watch = -1;
  std::vector<Dependency> dependencies;
  std::shared_ptr<OpenFile> file;
  // The file was opened by someone since the last lease: ask for one again.
  bool leaseAgain = false;
  std::uint32_t answered = 0;  // queries answered from memory
  std::shared_ptr<OpenFile> copy;
  bool copyRefused = false;
  // Links followed on the way from "/", which the system bounds for the
  // whole path.
  int links = 0;
  TimePoint usedAt{};
  TimePoint retryAt{};
};

// A clean absolute path: "/" or "/a/b", with no empty, "." or ".." element.
// Anything else is left to the system.
bool Clean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The lease's word to a writer who opens the file while it is held: it would
// otherwise end the process. No part of the server asks for this signal.
void IgnoreLeaseBreaks() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGIO, SIG_IGN); });
}

}  // namespace

struct StatusCache::State {
  int notify = -1;
  int mounts = -1;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  std::unordered_set<int> watches;
  std::size_t files = 0;
  std::uint64_t copyBytes = 0;
  std::uint64_t drainedAt = 0;
  std::uint64_t made = 0;  // entries made, each by asking the system
  bool resetDue = false;

  State() {
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0) return;
    IgnoreLeaseBreaks();
    // Turns "priority" readable when anything is mounted or unmounted, which
    // changes what paths mean without a notification on any folder.
    mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  }
  ~State() {
    if (notify >= 0) ::close(notify);
    if (mounts >= 0) ::close(mounts);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void Reset() {
    resetDue = false;
    ForgetAll();
    watches.clear();
    ::close(notify);
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  void ForgetAll() {
    entries.clear();
    files = 0;
    copyBytes = 0;
  }

  // What `e` held is let go of with it.
  void Dropping(const Entry& e) {
    if (e.kind == Kind::File) --files;
    if (e.copy) copyBytes -= e.status.size;
  }

  template <typename Pred>
  void ForgetIf(Pred pred) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (!pred(it->second)) {
        ++it;
        continue;
      }
      Dropping(it->second);
      it = entries.erase(it);
    }
  }

  // Reads every change queued since the last time, and forgets what each
  // touches.
  void Drain() {
    if (resetDue) Reset();
    if (notify < 0) return;
    pollfd wanted[2] = {{notify, POLLIN, 0}, {mounts, POLLPRI, 0}};
    const int n = ::poll(wanted, mounts >= 0 ? 2 : 1, 0);
    if (n <= 0) {
      // Unable to look: nothing remembered can be trusted.
      if (n < 0) ForgetAll();
      return;
    }
    if (mounts >= 0 && (wanted[1].revents & (POLLPRI | POLLERR)) != 0) ForgetAll();
    if ((wanted[0].revents & POLLIN) != 0) ReadEvents();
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
    if ((mask & IN_Q_OVERFLOW) != 0) return ForgetAll();
    if ((mask & IN_IGNORED) != 0) watches.erase(watch);
    const bool openedOnly = (mask & ~IN_OPEN) == 0;
    ForgetIf([&](Entry& e) {
      if (e.watch == watch) {
        // Opening changes nothing yet; the opener may be a writer, which the
        // next lease tells.
        if (e.kind == Kind::File && openedOnly) {
          e.leaseAgain = true;
          return false;
        }
        return true;
      }
      for (const Dependency& d : e.dependencies) {
        if (d.watch == watch && (name.empty() || d.name == name)) return true;
      }
      return false;
    });
  }

  int Watch(const char* path, std::uint32_t events) {
    const int watch = ::inotify_add_watch(notify, path, events);
    if (watch >= 0 && watches.insert(watch).second && watches.size() > kMaxWatches) resetDue = true;
    return watch;
  }

  Entry Unsure(std::vector<Dependency> dependencies, TimePoint now) {
    Entry e;
    e.kind = Kind::Unsure;
    e.dependencies = std::move(dependencies);
    e.retryAt = now + kRetry;
    return e;
  }

  Entry Root(TimePoint now) {
    Entry e;
    e.canonical = "/";
    e.watch = Watch("/", kFolderEvents | IN_ONLYDIR);
    struct stat st;
    struct statfs fs;
    if (e.watch < 0 || ::lstat("/", &st) != 0 || ::statfs("/", &fs) != 0 || !ChangesAreSeenHere(fs.f_type)) {
      return Unsure({}, now);
    }
    e.kind = Kind::Folder;
    e.status = StatusOf(st);
    return e;
  }

  // What `name` means in `folder`, a folder entry, following links the way
  // the system does: as many as it would (counted from the start of the
  // path), each target's names looked up in turn. A loop, not a call per
  // link: how deep it goes is the site's to decide.
  Entry Step(const Entry& folder, std::string_view name, TimePoint now) {
    // The names still to look up, the next one last: a link's target puts
    // its own names before those that followed the link.
    std::vector<std::string> pending{std::string(name)};
    Entry at = AsFolder(folder);
    at.dependencies = folder.dependencies;
    for (;;) {
      const std::string next = std::move(pending.back());
      pending.pop_back();
      std::string link;
      Entry e = LookUp(at, next, now, link);
      if (!link.empty()) {
        if (++e.links > kMaxLinks) return Unsure(std::move(e.dependencies), now);
        std::optional<Entry> from = LinkStart(at, link, e, pending, now);
        if (!from) return Unsure(std::move(e.dependencies), now);
        at = std::move(*from);
        if (pending.empty()) return at;
        continue;
      }
      if (pending.empty()) return e;
      if (e.kind == Kind::File) {
        // A file where a folder is looked for: "not a folder", which is
        // absence to a status query, and stays so while its name does.
        e.kind = Kind::Missing;
        e.status = FileStatus{FailureCause::NotExist};
        e.file.reset();
        e.watch = -1;
      }
      if (e.kind != Kind::Folder) return e;
      at = std::move(e);
    }
  }

  // `folder` as the place a lookup starts from, without what it holds open.
  static Entry AsFolder(const Entry& folder) {
    Entry at;
    at.kind = Kind::Folder;
    at.canonical = folder.canonical;
    at.watch = folder.watch;
    at.status = folder.status;
    at.links = folder.links;
    return at;
  }

  // What `name` means in `folder` without following a link: where it is one,
  // `link` is set to its path, and the entry holds only what the link's own
  // name rests on.
  Entry LookUp(const Entry& folder, std::string_view name, TimePoint now, std::string& link) {
    std::vector<Dependency> dependencies = folder.dependencies;
    dependencies.push_back({folder.watch, std::string(name)});
    std::string path = Join(folder.canonical, name);

    // Watched before it is looked at, so that no change slips in between.
    Entry e;
    e.links = folder.links;
    e.watch = Watch(path.c_str(), kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (e.watch >= 0) {
      struct stat st;
      struct statfs fs;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::statfs(path.c_str(), &fs) != 0 ||
          !ChangesAreSeenHere(fs.f_type)) {
        return Unsure(std::move(dependencies), now);
      }
      e.kind = Kind::Folder;
      e.status = StatusOf(st);
      e.canonical = std::move(path);
      e.dependencies = std::move(dependencies);
      return e;
    }
    if (errno == ENOENT) {
      e.kind = Kind::Missing;
      e.status = FileStatus{FailureCause::NotExist};
      e.dependencies = std::move(dependencies);
      return e;
    }
    if (errno != ENOTDIR) return Unsure(std::move(dependencies), now);

    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Unsure(std::move(dependencies), now);
    if (S_ISLNK(st.st_mode)) {
      e.watch = -1;
      e.dependencies = std::move(dependencies);
      link = std::move(path);
      return e;
    }
    if (!S_ISREG(st.st_mode)) return Unsure(std::move(dependencies), now);
    Entry file = OpenedFile(path, std::move(dependencies), now);
    file.links = folder.links;
    return file;
  }

  // Where the link at `linkPath` in `folder` leads: the folder its target's
  // names are looked up from (the root, or `folder` itself), resting on the
  // link's own name as well as on everything `link` rests on, with the
  // target's names put in front of `pending`. Nothing where the target is
  // left to the system.
  std::optional<Entry> LinkStart(const Entry& folder, const std::string& linkPath, Entry& link,
                                 std::vector<std::string>& pending, TimePoint now) {
    char target[4096];
    const ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    std::string_view rest(target, static_cast<std::size_t>(n));

    Entry at;
    if (rest[0] == '/') {
      at = Root(now);
      if (at.kind != Kind::Folder) return std::nullopt;
      while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    } else {
      at = AsFolder(folder);
    }
    at.links = link.links;
    at.dependencies = std::move(link.dependencies);
    link.dependencies.clear();
    // Targets with "." or ".." elements are left to the system.
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return at;
    if (!Clean(std::string("/").append(rest))) {
      link.dependencies = std::move(at.dependencies);
      return std::nullopt;
    }
    const std::size_t before = pending.size();
    for (std::size_t start = 0; start <= rest.size();) {
      std::size_t end = rest.find('/', start);
      if (end == std::string_view::npos) end = rest.size();
      pending.emplace_back(rest.substr(start, end - start));
      start = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
    return at;
  }

  Entry OpenedFile(const std::string& path, std::vector<Dependency> dependencies, TimePoint now) {
    OpenFile::Result opened = OpenFile::Open(path);
    if (!opened.file) return Unsure(std::move(dependencies), now);
    const int fd = opened.file->fd();
    // The watch goes on the file just opened, whatever its path means by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    Entry e;
    e.watch = Watch(self.c_str(), kFileEvents);
    struct stat st;
    struct statfs fs;
    // The status is read after the lease: whatever a writer did before it
    // is in the status, and whoever opens the file after it is heard of.
    if (e.watch < 0 || !NobodyWrites(fd) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fstatfs(fd, &fs) != 0 || !ChangesAreSeenHere(fs.f_type)) {
      return Unsure(std::move(dependencies), now);
    }
    e.kind = Kind::File;
    e.status = StatusOf(st);
    e.file = std::move(opened.file);
    e.dependencies = std::move(dependencies);
    return e;
  }

  // The entry remembered for `path`, if any and still good at `now`.
  Entry* Remembered(std::string_view path, TimePoint now) {
    auto it = entries.find(path);
    if (it == entries.end()) return nullptr;
    if (it->second.kind != Kind::Unsure || now < it->second.retryAt) return &it->second;
    entries.erase(it);
    return nullptr;
  }

  // The entry for a clean path, made if need be; null where it is not
  // remembered. The walk starts from the deepest folder on the way that is
  // remembered (most often the path itself is) and goes down from there a
  // name at a time, in a loop: the path's depth is the client's to choose.
  Entry* Find(std::string_view path, TimePoint now) {
    if (path.size() > kLongestPath) return nullptr;
    // `known` is the length of the deepest path on the way that is
    // remembered, 0 standing for "/".
    std::size_t known = path == "/" ? 0 : path.size();
    Entry* at = nullptr;
    for (;;) {
      at = Remembered(known == 0 ? std::string_view("/") : path.substr(0, known), now);
      if (at != nullptr) break;
      if (known == 0) {
        at = Add("/", Root(now));
        break;
      }
      known = path.rfind('/', known - 1);
    }
    while (known < path.size() && !(known == 0 && path.size() == 1)) {
      const std::size_t start = known + 1;
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      switch (at->kind) {
        case Kind::Folder:
          at = Add(path.substr(0, end), Step(*at, path.substr(start, end - start), now));
          break;
        case Kind::File:
        case Kind::Missing: {
          // Whatever is below a file or a missing name is missing, for as
          // long as that name means what it does now: one entry says so for
          // the whole path, none for the names between.
          Entry e;
          e.kind = Kind::Missing;
          e.status = FileStatus{FailureCause::NotExist};
          e.dependencies = at->dependencies;
          return Add(path, std::move(e));
        }
        case Kind::Unsure:
          return nullptr;
      }
      known = end;
    }
    return at;
  }

  Entry* Add(std::string_view path, Entry e) {
    ++made;
    if (entries.size() >= kMaxEntries) ForgetAll();
    if (e.kind == Kind::File) {
      if (files >= kMaxFiles) ForgetLeastUsedFile();
      ++files;
    }
    auto [it, added] = entries.try_emplace(std::string(path));
    if (!added) Dropping(it->second);
    it->second = std::move(e);
    return &it->second;
  }

  void ForgetLeastUsedFile() {
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.kind == Kind::File && (oldest == entries.end() || it->second.usedAt < oldest->second.usedAt)) {
        oldest = it;
      }
    }
    if (oldest == entries.end()) return;
    Dropping(oldest->second);
    entries.erase(oldest);
  }
};

StatusCache::StatusCache(bool watch) : state_(std::make_unique<State>()), wall_(&CoarseSystemNow) {
  if (!watch && state_->notify >= 0) {
    ::close(state_->notify);
    state_->notify = -1;
  }
}

StatusCache::~StatusCache() = default;

bool StatusCache::Watching() const { return state_->notify >= 0; }

StatusCache::Found StatusCache::Query(std::string_view path, TimePoint now) {
  State& s = *state_;
  if (s.notify < 0 || !Clean(path)) {
    ++counts_.asked;
    return {QueryStatus(path), nullptr};
  }
  if (s.drainedAt != arrivals_ || s.resetDue) {
    s.drainedAt = arrivals_;
    s.Drain();
    if (s.notify < 0) {
      ++counts_.asked;
      return {QueryStatus(path), nullptr};
    }
  }
  const std::uint64_t madeBefore = s.made;
  Entry* e = s.Find(path, now);
  bool asked = s.made != madeBefore;
  if (e != nullptr && e->kind == Kind::File && e->leaseAgain) {
    asked = true;
    struct stat st;
    if (NobodyWrites(e->file->fd()) && ::fstat(e->file->fd(), &st) == 0) {
      e->leaseAgain = false;
      // The opener may have written through a mapping and gone: the copy
      // may be of the version before.
      if (e->copy) {
        s.copyBytes -= e->status.size;
        e->copy.reset();
      }
      e->status = StatusOf(st);
    } else {
      s.ForgetIf([&](const Entry& x) { return &x == e; });
      e = nullptr;
    }
  }
  if (e == nullptr || e->kind == Kind::Unsure) {
    ++counts_.asked;
    return {QueryStatus(path), nullptr};
  }
  if (asked) {
    ++counts_.asked;
  } else {
    ++counts_.fromMemory;
    ++e->answered;
  }
  e->usedAt = now;
  return {e->status, e->file};
}

std::shared_ptr<OpenFile> StatusCache::SealedCopy(std::string_view path, const FileStatus& version,
                                                  TimePoint now) {
  State& s = *state_;
  if (s.notify < 0) return nullptr;
  if (s.drainedAt != arrivals_) {
    s.drainedAt = arrivals_;
    s.Drain();
  }
  auto it = s.entries.find(path);
  if (it == s.entries.end()) return nullptr;
  Entry& e = it->second;
  if (e.kind != Kind::File || e.leaseAgain || e.status.inode != version.inode ||
      e.status.device != version.device || e.status.size != version.size ||
      e.status.modifiedNs != version.modifiedNs || e.status.changedNs != version.changedNs) {
    return nullptr;
  }
  if (e.copy) return e.copy;
  const std::int64_t wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  wall_().time_since_epoch()).count();
  if (e.copyRefused || e.answered == 0 || e.status.size < kCopyFrom ||
      e.status.size > kCopyBudget - s.copyBytes || wallNs - e.status.changedNs < kSettledNs) {
    return nullptr;
  }
  std::shared_ptr<OpenFile> copy = OpenFile::SealedCopyOf(*e.file, e.status.size);
  const std::shared_ptr<OpenFile> file = e.file;
  const FileStatus status = e.status;
  if (!copy) {
    e.copyRefused = true;
    return nullptr;
  }
  // A change made while the copy was made has been heard of now, and the
  // file's own status shows a write that raised nothing (through a mapping
  // made before the lease).
  s.Drain();
  it = s.entries.find(path);
  if (it == s.entries.end() || it->second.file != file || it->second.leaseAgain) return nullptr;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return nullptr;
  const FileStatus after = StatusOf(st);
  if (after.size != status.size || after.modifiedNs != status.modifiedNs || after.changedNs != status.changedNs) {
    return nullptr;
  }
  it->second.copy = copy;
  s.copyBytes += status.size;
  it->second.usedAt = now;
  return copy;
}

bool StatusCache::Sweep(TimePoint now) {
  State& s = *state_;
  s.ForgetIf([&](const Entry& e) { return e.kind == Kind::File && now - e.usedAt >= kUnused; });
  return s.files > 0;
}

}  // namespace platform

#endif
