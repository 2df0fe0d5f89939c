// The system's cryptographically secure random source, and uniform draws from
// it. Safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

// Fills `buf` with `n` bytes from the secure source. A source that cannot
// deliver leaves nothing safe to do: the process ends with a message.
void FillSecureRandom(void* buf, std::size_t n);

std::uint64_t SecureRandomU64();

// A uniform index in [0, n) from the secure source, without modulo bias.
// `n` must be at least 1; 0 gives 0.
std::uint64_t UniformIndex(std::uint64_t n);

// The same with the 64-bit draws taken from `draw`, so the rejection step can
// be shown with a scripted source.
std::uint64_t UniformIndexFrom(std::uint64_t n, const std::function<std::uint64_t()>& draw);

}  // namespace platform
