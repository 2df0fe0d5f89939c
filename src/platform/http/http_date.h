// HTTP dates: written as IMF-fixdate, read in the three forms that HTTP/1.1
// recipients must accept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// "Sun, 06 Nov 1994 08:49:37 GMT" for whole seconds since the Unix epoch, UTC.
// Any 64-bit value works; years past 9999 or before year 0 are written with as
// many digits (and the sign) as they need.
std::string FormatHttpDate(std::int64_t unixSeconds);

// Reads "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994" (blanks and tabs around the value are allowed).
// Names are case-sensitive and the calendar date must exist; the weekday is
// checked for spelling only. Two-digit years 69-99 are 1969-1999, 00-68 are
// 2000-2068. Anything else gives no value.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// The texts of the dates last asked for, kept for the next time: the same
// few seconds are written again and again (the current one in every
// response's "Date", a site's modification times, often those of the few
// seconds it was put in place in). Not shared between threads: each user
// keeps one per thread.
class RecentHttpDates {
 public:
  const std::string& Of(std::int64_t unixSeconds) {
    Slot& slot = slots_[static_cast<std::uint64_t>(unixSeconds) % slots_.size()];
    if (!slot.made || slot.seconds != unixSeconds) {
      slot.text = FormatHttpDate(unixSeconds);
      slot.seconds = unixSeconds;
      slot.made = true;
    }
    return slot.text;
  }

 private:
  struct Slot {
    std::int64_t seconds = 0;
    bool made = false;
    std::string text;
  };
  std::array<Slot, 64> slots_;
};

}  // namespace platform::http
