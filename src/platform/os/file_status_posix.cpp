#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <string>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"
#include "platform/os/posix_status.h"
#include "platform/os/posix_system_path.h"

namespace platform {

FailureCause CauseOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return FailureCause::NotExist;
    case EACCES:
    case EPERM:
      return FailureCause::AccessDenied;
    case EINVAL:
    case ENAMETOOLONG:
      return FailureCause::InvalidName;
    default:
      return FailureCause::Other;
  }
}

FileStatus StatusOf(const struct stat& st) {
  FileStatus s;
  s.isDir = S_ISDIR(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

namespace {
// A path with a NUL byte would be cut short by the system call and name another
// file than the one asked for: refuse it as an invalid name.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

FileStatus QueryStatus(std::string_view path) {
  if (HasNul(path)) return FileStatus{FailureCause::InvalidName};
  SystemPath p(path);
  if (!p.ok()) return FileStatus{CauseOfErrno(p.error())};
  struct stat st;
  if (::fstatat(p.dir(), p.name(), &st, 0) != 0) return FileStatus{CauseOfErrno(errno)};
  return StatusOf(st);
}

bool FolderLacks(std::string_view folder, std::string_view name) {
  if (HasNul(folder) || HasNul(name)) return false;
  SystemPath f(folder);
  if (!f.ok()) return false;
#ifdef O_PATH
  // Opened for its place only: a folder that may be passed but not read is
  // looked into all the same.
  constexpr int kPlaceOnly = O_PATH;
#else
  constexpr int kPlaceOnly = O_RDONLY;
#endif
  int dir;
  do {
    dir = ::openat(f.dir(), f.name(), kPlaceOnly | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return false;
  const std::string n(name);
  struct stat st;
  const bool lacks = ::fstatat(dir, n.c_str(), &st, 0) != 0 && CauseOfErrno(errno) == FailureCause::NotExist;
  ::close(dir);
  return lacks;
}

namespace {

int OpenForReading(const SystemPath& path) {
  int fd;
  do {
    fd = ::openat(path.dir(), path.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One descriptor the process holds in reserve for opening files. At the
// descriptor limit a client's own connection may have taken the last one,
// and its file would be answered 500 while idle connections are closed to
// make room for the next client: the file is opened in the reserve's place
// instead, and the reserve is taken again once there is room (an open that
// succeeds, or a file closed).
class Reserve {
 public:
  // Makes sure there is one; a call with the table full leaves none.
  void Keep() {
    if (held_.load(std::memory_order_relaxed) >= 0) return;
    std::lock_guard lock(mutex_);
    if (held_.load(std::memory_order_relaxed) >= 0) return;
    held_.store(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), std::memory_order_relaxed);
  }

  // `path` opened with the reserve let go of first, or -1 with errno.
  int OpenInItsPlace(const SystemPath& path) {
    std::lock_guard lock(mutex_);
    const int spare = held_.exchange(-1, std::memory_order_relaxed);
    if (spare < 0) {
      errno = EMFILE;
      return -1;
    }
    ::close(spare);
    return OpenForReading(path);
  }

 private:
  std::mutex mutex_;
  std::atomic<int> held_{-1};
};

Reserve& Reserved() {
  static Reserve* reserve = new Reserve;  // lives as long as the process
  return *reserve;
}

}  // namespace

OpenFile::Result OpenFile::Open(std::string_view path) {
  if (HasNul(path)) return {nullptr, FailureCause::InvalidName};
  SystemPath p(path);
  if (!p.ok()) return {nullptr, CauseOfErrno(p.error())};
  int fd = OpenForReading(p);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) fd = Reserved().OpenInItsPlace(p);
  if (fd < 0) return {nullptr, CauseOfErrno(errno)};
  Reserved().Keep();
  return {std::shared_ptr<OpenFile>(new OpenFile(fd)), FailureCause::None};
}

std::shared_ptr<OpenFile> OpenFile::Adopt(int fd) {
  Reserved().Keep();
  return std::shared_ptr<OpenFile>(new OpenFile(fd));
}

OpenFile::~OpenFile() {
  ::close(fd_);
  // Room again, maybe for the reserve a file was opened in the place of.
  Reserved().Keep();
}

FileStatus OpenFile::Status() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return FileStatus{CauseOfErrno(errno)};
  return StatusOf(st);
}

std::int64_t OpenFile::ReadAt(char* buf, std::size_t n, std::uint64_t offset) const {
  for (;;) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t OpenFile::ReadCached(char* buf, std::size_t n, std::uint64_t offset) const {
#ifdef RWF_NOWAIT
  iovec into{buf, n};
  for (;;) {
    const ssize_t got = ::preadv2(fd_, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (got >= 0) return got;
    if (errno == EAGAIN) return kWouldWait;
    if (errno == EINTR) continue;
    // A file system that cannot tell reads the plain way.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) break;
    return -1;
  }
#endif
  return ReadAt(buf, n, offset);
}

bool OpenFile::ReadDir(std::vector<DirEntry>& out) const {
  // fdopendir takes over the descriptor it is given, so hand it a duplicate.
  int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return false;
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    ::close(dup);
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = false;
    if (e->d_type == DT_DIR) {
      isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(DirEntry{std::string(name), isDir});
  }
  ::closedir(dir);
  return ok;
}

}  // namespace platform
