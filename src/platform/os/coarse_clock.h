// The time to within a few milliseconds, for what counts in seconds: time
// limits, the "Date" header and log lines, how long a file the file cache
// holds has lain unused. Each request reads the time several times; these readings take
// what the system noted at its last clock tick instead of asking the
// hardware, which on a virtual machine costs many times more.
#pragma once

#include <chrono>

namespace platform {

// On the steady clock's own scale, at most a tick behind it. Compare it only
// with other readings of this function.
std::chrono::steady_clock::time_point CoarseSteadyNow();

// Seconds since the Unix epoch, at most a tick behind the system clock.
std::chrono::system_clock::time_point CoarseSystemNow();

}  // namespace platform
