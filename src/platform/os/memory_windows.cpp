#include "platform/os/memory.h"

#include <windows.h>

#include <malloc.h>

namespace platform {

// The system's heap gives large blocks mappings of their own already.
void PreferReturningMemory() {}
void ReturnFreedMemory() { _heapmin(); }

std::uint64_t MemoryAllowance() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return ::GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

}  // namespace platform
