/*
 * Tests the parser that turns texts such as "1h30m" into nanoseconds, with one table of accepted
 * texts and one of refused ones. Both go right up to the limits of a signed 64-bit count.
 */
#include "constants/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace tarn::constants {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, ReadsValidTexts) {
  // The smallest value has a magnitude one greater than the largest, so "-9223372036854775808ns"
  // is valid only with its sign. A bare "0" needs no unit, unlike "5".
  struct {
    const char* text;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"30m", 30min},
      {"10m", 10min},
      {"1h30m", 90min},
      {"2h45m30s", 2h + 45min + 30s},
      {"1.5s", 1500ms},
      {".5h", 30min},
      {"1.h", 1h},
      {"250ms", 250ms},
      {"3us", 3us},
      {"3\xC2\xB5s", 3us},
      {"7ns", 7ns},
      {"0.000000001s", 1ns},
      {"0.0000000019s", 1ns},  // finer than a nanosecond is cut
      {"0.1234567890123456789012s", 123456789ns},
      {"0", 0ns},
      {"-0", 0ns},
      {"+5s", 5s},
      {"-2m", -2min},
      {"9223372036854775807ns", std::chrono::nanoseconds::max()},
      {"-9223372036854775808ns", std::chrono::nanoseconds::min()},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds::max()},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.err->Error();
    EXPECT_EQ(r.value, c.want) << c.text;
  }
}

TEST(ParseDuration, RefusesOtherTexts) {
  // The overflow rows fail at different points: 18446744073709551616 is 2^64 and already too big
  // for 64 bits, while 5000000h is 1.8e19 ns, which fits unsigned but not signed.
  const char* cases[] = {
      "", "-", "+", "5", "m", "5x", "1.5", ".s", "5m3", "1h 30m", " 1s", "1s ", "1e3s", "--1s", "0x10s",
      "9223372036854775808ns", "-9223372036854775809ns", "2562047h47m16.854775808s",
      "99999999999999999999h", "18446744073709551616ns", "5000000h",
  };
  for (const char* text : cases) {
    auto r = ParseDuration(text);
    EXPECT_FALSE(r.ok()) << '"' << text << "\" gave " << r.value.count();
    if (!r.ok()) {
      EXPECT_NE(r.err->Error().find("invalid duration"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarn::constants
