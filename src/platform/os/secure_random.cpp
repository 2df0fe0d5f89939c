#include "platform/os/secure_random.h"

namespace platform {

std::uint64_t SecureRandomU64() {
  std::uint64_t v = 0;
  FillSecureRandom(&v, sizeof v);
  return v;
}

std::uint64_t UniformIndexFrom(std::uint64_t n, const std::function<std::uint64_t()>& draw) {
  if (n <= 1) return 0;
  // 2^64 mod n: the draws below this are the surplus that would make the low
  // indexes more likely; the rest split into n equal runs.
  const std::uint64_t surplus = (0 - n) % n;
  for (;;) {
    std::uint64_t x = draw();
    if (x >= surplus) return x % n;
  }
}

std::uint64_t UniformIndex(std::uint64_t n) { return UniformIndexFrom(n, SecureRandomU64); }

}  // namespace platform
