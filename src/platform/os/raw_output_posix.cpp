/*
 * Repeats write until no bytes are left, since one call may take only part: after 10 of 25 bytes,
 * p advances 10 and 15 remain.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/os/raw_output.h"

namespace platform {

void WriteAll(OutputStream stream, std::string_view bytes) {
  int fd = stream == OutputStream::Out ? STDOUT_FILENO : STDERR_FILENO;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace platform
