#include "platform/os/coarse_clock.h"

namespace platform {

// The system's clocks here are cheap enough to read exactly.
std::chrono::steady_clock::time_point CoarseSteadyNow() { return std::chrono::steady_clock::now(); }
std::chrono::system_clock::time_point CoarseSystemNow() { return std::chrono::system_clock::now(); }

}  // namespace platform
