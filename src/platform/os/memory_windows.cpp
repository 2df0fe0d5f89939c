#include "platform/os/memory.h"

#include <malloc.h>

namespace platform {

// The system's heap gives large blocks mappings of their own already.
void PreferReturningMemory() {}
void ReturnFreedMemory() { _heapmin(); }

}  // namespace platform
