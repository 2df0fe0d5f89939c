/*
 * Builds the limits once, from the defaults or one environment variable, and hands out that same
 * object from then on.
 */
#include "platform/net/time_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace platform::net {

namespace {

TimeLimits FromEnvironment() {
  TimeLimits limits;
  const char* text = std::getenv("QUILLET_TIME_LIMIT_MS");
  if (text == nullptr) return limits;
  std::string_view digits(text);
  long long ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // The whole text must be a positive number: "250ms", "0" and an overflowing value each leave the
  // defaults.
  if (ec != std::errc() || end != digits.data() + digits.size() || ms <= 0) return limits;
  const std::chrono::milliseconds each(ms);
  limits.head = limits.idle = limits.sendStall = limits.bodyStall = each;
  // 250 ms gives a tick of 25 ms; 50 ms gives 10, not 5.
  limits.tick = std::max(std::chrono::milliseconds(10), each / 10);
  return limits;
}

}  // namespace

const TimeLimits& CurrentTimeLimits() {
  static const TimeLimits limits = FromEnvironment();
  return limits;
}

}  // namespace platform::net
