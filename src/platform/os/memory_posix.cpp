#include "platform/os/memory.h"

#include <cstdlib>  // names the C library, for the test below

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

#if defined(__GLIBC__)
// Blocks from this size on are mapped on their own. A fixed value also stops
// the allocator from raising it each time such a block is freed.
constexpr int kOwnMapping = 64 * 1024;

void PreferReturningMemory() { mallopt(M_MMAP_THRESHOLD, kOwnMapping); }
void ReturnFreedMemory() { malloc_trim(0); }
#else
void PreferReturningMemory() {}
void ReturnFreedMemory() {}
#endif

}  // namespace platform
