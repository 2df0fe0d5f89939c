// Duration texts such as "30m", "1h30m" or "1.5s".
#pragma once

#include <chrono>
#include <string_view>

#include "errors/result.h"

namespace tarn::constants {

// An optional sign, then one or more numbers each followed by a unit: "ns",
// "us" (or "µs"), "ms", "s", "m" or "h". A number may have a fraction
// ("1.5h"). "0" alone is zero. Fails on any other text and on a span that does
// not fit 64-bit nanoseconds; a fraction finer than a nanosecond is cut.
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace tarn::constants
