/*
 * Reads the system's coarse clocks through one template, or the standard clocks where the two
 * coarse ids are not both defined.
 */
#include "platform/os/coarse_clock.h"

#include <time.h>

namespace platform {

namespace {
// `id` must count on the scale of `Clock`, since nothing checks it; any fraction finer than the
// clock's duration is cut off.
template <typename Clock>
typename Clock::time_point Read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return typename Clock::time_point(std::chrono::duration_cast<typename Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}
}  // namespace

#if defined(CLOCK_MONOTONIC_COARSE) && defined(CLOCK_REALTIME_COARSE)
// The standard library's steady clock counts on CLOCK_MONOTONIC, whose
// coarse reading shares its scale.
std::chrono::steady_clock::time_point CoarseSteadyNow() {
  return Read<std::chrono::steady_clock>(CLOCK_MONOTONIC_COARSE);
}
std::chrono::system_clock::time_point CoarseSystemNow() {
  // Both count from the Unix epoch, so no offset is needed.
  return Read<std::chrono::system_clock>(CLOCK_REALTIME_COARSE);
}
#else
std::chrono::steady_clock::time_point CoarseSteadyNow() { return std::chrono::steady_clock::now(); }
std::chrono::system_clock::time_point CoarseSystemNow() { return std::chrono::system_clock::now(); }
#endif

}  // namespace platform
