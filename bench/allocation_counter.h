// Counts the heap allocations the program makes, so a benchmark can report how
// many one call costs. The program replaces the global operator new for this.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t AllocationCount();

}  // namespace bench
