#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os/posix_system_path.h"

namespace platform {

namespace {

#ifdef O_PATH
// A folder on the way is opened for its place only: passing through it
// needs the right to search it, not to read it, as in the system's own walk.
constexpr int kPlaceOnly = O_PATH;
#else
constexpr int kPlaceOnly = O_RDONLY;
#endif

int OpenFolderAt(int dir, const char* path) {
  int fd;
  do {
    fd = ::openat(dir, path, kPlaceOnly | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

SystemPath::SystemPath(std::string_view path) : dir_(AT_FDCWD) {
  std::string piece;
  if (path.size() >= PATH_MAX && path[0] == '/') {
    // However many, the leading slashes stand for "/".
    const std::size_t name = path.find_first_not_of('/');
    path.remove_prefix(name == std::string_view::npos ? path.size() - 1 : name - 1);
  }
  while (path.size() >= PATH_MAX) {
    // The longest leading piece that ends before a "/" and fits in one call.
    const std::size_t cut = path.rfind('/', PATH_MAX - 2);
    if (cut == std::string_view::npos || path.find_first_not_of('/') > cut) {
      // A single name this long: the system refuses it, as it would the
      // whole path.
      error_ = ENAMETOOLONG;
      break;
    }
    piece.assign(path.substr(0, cut));
    const int next = OpenFolderAt(dir_, piece.c_str());
    const int failure = errno;
    if (dir_ != AT_FDCWD) ::close(dir_);
    dir_ = next;
    if (next < 0) {
      dir_ = AT_FDCWD;
      error_ = failure;
      break;
    }
    // What follows is named from that folder: without its leading "/", and
    // as the folder itself where only "/" was left.
    path.remove_prefix(cut);
    path.remove_prefix(std::min(path.size(), path.find_first_not_of('/')));
    if (path.empty()) path = ".";
  }
  if (!ok()) return;
  if (path.size() < sizeof onStack_) {
    path.copy(onStack_, path.size());
    onStack_[path.size()] = '\0';
    name_ = onStack_;
  } else {
    onHeap_.assign(path);
    name_ = onHeap_.c_str();
  }
}

SystemPath::~SystemPath() {
  if (dir_ != AT_FDCWD) ::close(dir_);
}

}  // namespace platform
