#include "platform/os/file_cache_parts_posix.h"

#ifdef __linux__

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <mutex>

#include "platform/os/posix_status.h"

namespace platform::remembered {

namespace {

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

}  // namespace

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
  // The file's start is read before its status, which the answer then goes
  // with: a read of a folder, or of what is no file, just fails.
  char start[OpenFile::kStartBytes];
  std::int64_t read = -1;
  iovec into{start, sizeof start};
#ifdef RWF_NOWAIT
  do {
    read = ::preadv2(fd, &into, 1, 0, RWF_NOWAIT);
  } while (read < 0 && errno == EINTR);
#endif
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return l;
  }
  l.status = StatusOf(st);
  if (S_ISREG(st.st_mode)) l.start = OpenFile::StartOf(start, read, l.status);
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

}  // namespace platform::remembered

#endif
