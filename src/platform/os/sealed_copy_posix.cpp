#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/open_file.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace platform {

#if defined(__linux__) && defined(MFD_ALLOW_SEALING)

std::shared_ptr<OpenFile> OpenFile::SealedCopyOf(const OpenFile& file, std::uint64_t size) {
  const int copy = ::memfd_create("quillet-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return nullptr;
  std::shared_ptr<OpenFile> made(new OpenFile(copy));
  // The kernel copies from the file's cache into the copy's pages; nothing
  // passes through this process.
  off_t from = 0;
  while (static_cast<std::uint64_t>(from) < size) {
    const std::uint64_t left = size - static_cast<std::uint64_t>(from);
    const ssize_t n = ::sendfile(copy, file.fd(), &from, left < (1u << 30) ? left : (1u << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;  // failed, or the file is shorter than it was said to be
  }
  if (::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return nullptr;
  }
  made->sealed_ = true;
  return made;
}

#else

std::shared_ptr<OpenFile> OpenFile::SealedCopyOf(const OpenFile&, std::uint64_t) { return nullptr; }

#endif

}  // namespace platform
