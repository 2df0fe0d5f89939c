// Memory freed after a burst goes back to the system, so that a server which
// ran through a flood of large requests returns to about its resting size
// instead of keeping its highest.
#pragma once

#include <cstdint>

namespace platform {

// For the process's start: large blocks (a head still arriving, a read
// buffer) get mappings of their own, returned to the system the moment they
// are freed. The allocator would otherwise move them into its heaps after the
// first few, and a heap keeps the size it grew to.
void PreferReturningMemory();

// Hands back to the system the room that freed blocks left in the
// allocator's heaps. It takes a while with much memory in use: for after a
// burst, not for every request.
void ReturnFreedMemory();

// The memory this process may still take: what its memory control group
// (a container's limit) leaves, where it has one that is lower, else what
// the machine has available. 0 where it cannot tell.
std::uint64_t MemoryAllowance();

}  // namespace platform
