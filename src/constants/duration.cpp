/*
 * Reads a duration written as a run of numbers with units, such as "1h30m" or "-1.5s", into
 * nanoseconds. After one optional sign, each turn of the loop takes digits, an optional fraction
 * and a unit, and adds the result to an unsigned total; the sign and the signed 64-bit range are
 * settled at the end. Failures quote the whole input.
 */
#include "constants/duration.h"

#include <cstdint>
#include <limits>
#include <string>

namespace tarn::constants {

namespace {

using Result = errors::Result<std::chrono::nanoseconds>;
__extension__ typedef unsigned __int128 Wide;

struct Unit {
  std::string_view name;
  std::uint64_t ns;
};

// Longer names first, so "ms" is not read as "m" followed by garbage.
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // µs
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Result invalid(std::string_view text, const char* why) {
  return Result::Fail(errors::ErrorBase{0, "invalid duration \"" + std::string(text) + "\": " + why});
}

// Tests against the room left before adding, as unsigned addition would wrap silently.
bool addTo(std::uint64_t& total, std::uint64_t v) {
  if (v > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += v;
  return true;
}

}  // namespace

Result ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A single zero needs no unit, with or without a sign; "00" still does.
  if (s == "0") return Result::Of(std::chrono::nanoseconds{0});
  if (s.empty()) return invalid(text, "empty");

  std::uint64_t total = 0;
  while (!s.empty()) {
    std::uint64_t whole = 0;
    std::size_t wholeDigits = 0;
    while (!s.empty() && isDigit(s.front())) {
      const auto digit = static_cast<std::uint64_t>(s.front() - '0');
      // Rearranged from whole * 10 + digit > max, so that the test can't overflow itself.
      if (whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return invalid(text, "out of range");
      whole = whole * 10 + digit;
      ++wholeDigits;
      s.remove_prefix(1);
    }
    // Digits past the 18th add less than a nanosecond even to hours, and
    // keeping them would overflow the scale.
    std::uint64_t frac = 0, scale = 1;
    std::size_t fracDigits = 0;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      while (!s.empty() && isDigit(s.front())) {
        if (scale < 1'000'000'000'000'000'000ULL) {
          frac = frac * 10 + static_cast<std::uint64_t>(s.front() - '0');
          scale *= 10;
        }
        // Counts dropped digits as well; the count serves only to tell ".5s" and "1.s", which
        // pass, from ".s", which doesn't.
        ++fracDigits;
        s.remove_prefix(1);
      }
    }
    if (wholeDigits == 0 && fracDigits == 0) return invalid(text, "expected a number");

    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (s.substr(0, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return invalid(text, s.empty() ? "missing unit" : "unknown unit");
    s.remove_prefix(unit->name.size());

    if (whole > std::numeric_limits<std::uint64_t>::max() / unit->ns) return invalid(text, "out of range");
    // frac < 10^18 and unit <= 3.6 * 10^12: the product fits 128 bits, so the
    // cut to whole nanoseconds is exact.
    auto fracNs = static_cast<std::uint64_t>(static_cast<Wide>(frac) * unit->ns / scale);
    // For "1.5h" whole is 1, frac 5 and scale 10: 3600000000000 plus 5 * 3600000000000 / 10 makes
    // 5400000000000 ns. Repeated or unordered units just add up.
    if (!addTo(total, whole * unit->ns) || !addTo(total, fracNs)) return invalid(text, "out of range");
  }

  constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (total > maxPositive + 1) return invalid(text, "out of range");
    // The negative side reaches one further, to -2^63. That magnitude doesn't fit an int64, so it
    // can't be cast and negated like the others.
    if (total == maxPositive + 1) return Result::Of(std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::min()});
    return Result::Of(std::chrono::nanoseconds{-static_cast<std::int64_t>(total)});
  }
  if (total > maxPositive) return invalid(text, "out of range");
  return Result::Of(std::chrono::nanoseconds{static_cast<std::int64_t>(total)});
}

}  // namespace tarn::constants
