#include "platform/os/coarse_clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Time limits compare coarse readings with each other, and the "Date" header
// and log lines print them: a reading on another scale than the exact clock
// (another epoch, another unit) would fire limits at once or never, and
// print another day.
TEST(CoarseClock, ReadsTheExactClocksScaleAtMostATickBehind) {
  using namespace std::chrono;
  constexpr auto kTick = milliseconds(50);  // far above any system's tick
  const auto steady = steady_clock::now();
  const auto coarseSteady = CoarseSteadyNow();
  EXPECT_LE(coarseSteady, steady_clock::now());
  EXPECT_GE(coarseSteady, steady - kTick);

  const auto system = system_clock::now();
  const auto coarseSystem = CoarseSystemNow();
  EXPECT_LE(coarseSystem, system_clock::now());
  EXPECT_GE(coarseSystem, system - kTick);
}

TEST(CoarseClock, NeverGoesBack) {
  auto last = CoarseSteadyNow();
  for (int i = 0; i < 100000; ++i) {
    const auto now = CoarseSteadyNow();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace platform
