/*
 * Fills a buffer with random bytes from the system's preferred generator, and aborts when a call
 * fails.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/os/secure_random.h"

namespace platform {

void FillSecureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // The call takes a 32-bit length, so 3 GiB goes in three steps of 1 GiB.
    ULONG step = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    NTSTATUS status = ::BCryptGenRandom(nullptr, p, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {  // a failing NTSTATUS has its top bit set
      std::fprintf(stderr, "secure random source failed: status 0x%lx\n", static_cast<unsigned long>(status));
      std::abort();
    }
    p += step;
    n -= step;
  }
}

}  // namespace platform
