/*
 * Fills a buffer with random bytes from the kernel, and aborts rather than return with part of it
 * unfilled.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/secure_random.h"

namespace platform {

void FillSecureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      std::fprintf(stderr, "secure random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    // A call may deliver fewer bytes than asked.
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace platform
