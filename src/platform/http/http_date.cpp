/*
 * Converts between Unix seconds and HTTP date text with its own calendar arithmetic, using neither
 * the C library's time functions nor a locale. Formatting splits the seconds into a day count and
 * a time of day, then turns the day count into a civil date. Parsing tries three layouts in turn
 * over one Fields, each through a Reader that consumes the text from the front, then checks the
 * ranges and goes back from civil date to seconds.
 */
#include "platform/http/http_date.h"

#include <array>

#include "platform/text/trim.h"

namespace platform::http {

namespace {

// Sunday comes first because FormatHttpDate indexes this table with a weekday number where 0 is
// Sunday.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kSecondsPerDay = 86400;

// Floor division, so that times before 1970 land on the right day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Division truncates toward zero, so an inexact quotient of mixed signs is one too high: -1 /
  // 86400 gives 0, and the floor is -1.
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  int month;  // 1-12
  int day;    // 1-31
};

// Proleptic Gregorian calendar from a day count since 1970-01-01 (the
// well-known era-based method). Every int64 second value divided by 86400 stays
// far inside the range where these products fit in 64 bits.
Civil CivilFromDays(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years that start in March, a leap day is the last day of its
  // year and shifts no other month.
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;                                  // [0, 146096]
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: for doe 146096 it makes 145999 / 365 = 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  // Months count from March as 0, and each five from there span 153 days. Day 0 of 1970 has doy
  // 306, so mp is 10, which becomes January 1.
  const std::int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so their civil year is one higher.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Only called for years 0-9999, so nothing here can overflow.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The inverse of CivilFromDays, with the same March-based year. 1994-11-06 has era 4, yoe 394
  // and doy 250, which gives day 9075.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1-12, as it indexes the table; Month() yields nothing else.
int DaysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// Expects 0-99; a larger value would produce a character that is no digit.
void AppendTwoDigits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Reads text from the front of a view, moving past what it accepts.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Exactly `n` decimal digits.
  bool Digits(std::size_t n, int& value) {
    // On failure neither the text nor value changes, which also holds for Literal and OneOf.
    if (s_.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return false;
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    value = v;
    return true;
  }
  template <std::size_t N>
  bool OneOf(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool AtEnd() const { return s_.empty(); }

 private:
  std::string_view s_;
};

// Holds what a layout read, not yet range-checked: a day of 99 or an hour of 77 can stand here
// until ParseHttpDate rejects it.
struct Fields {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0, minute = 0, second = 0;
};

bool TimeOfDay(Reader& r, Fields& f) {
  return r.Digits(2, f.hour) && r.Literal(":") && r.Digits(2, f.minute) && r.Literal(":") &&
         r.Digits(2, f.second);
}

bool Month(Reader& r, Fields& f) {
  int m = 0;
  if (!r.OneOf(kMonths, m)) return false;
  f.month = m + 1;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ImfFixdate(std::string_view s, Fields& f) {
  Reader r(s);
  int ignored = 0;
  return r.OneOf(kShortDays, ignored) && r.Literal(", ") && r.Digits(2, f.day) && r.Literal(" ") &&
         Month(r, f) && r.Literal(" ") && r.Digits(4, f.year) && r.Literal(" ") && TimeOfDay(r, f) &&
         r.Literal(" GMT") && r.AtEnd();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool Rfc850(std::string_view s, Fields& f) {
  Reader r(s);
  int ignored = 0;
  int yy = 0;
  if (!(r.OneOf(kLongDays, ignored) && r.Literal(", ") && r.Digits(2, f.day) && r.Literal("-") &&
        Month(r, f) && r.Literal("-") && r.Digits(2, yy) && r.Literal(" ") && TimeOfDay(r, f) &&
        r.Literal(" GMT") && r.AtEnd())) {
    return false;
  }
  // The century is settled here, before the day is checked, because February's length depends on
  // the full year.
  f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  return true;
}

// "Sun Nov  6 08:49:37 1994" (the day is two digits or a blank and one digit)
bool Asctime(std::string_view s, Fields& f) {
  Reader r(s);
  int ignored = 0;
  if (!(r.OneOf(kShortDays, ignored) && r.Literal(" ") && Month(r, f) && r.Literal(" "))) return false;
  // The blank after the month is already consumed, so a second one means a padded single-digit
  // day, as in "Nov  6".
  if (!(r.Literal(" ") ? r.Digits(1, f.day) : r.Digits(2, f.day))) return false;
  return r.Literal(" ") && TimeOfDay(r, f) && r.Literal(" ") && r.Digits(4, f.year) && r.AtEnd();
}

}  // namespace

std::string FormatHttpDate(std::int64_t unixSeconds) {
  const std::int64_t days = FloorDiv(unixSeconds, kSecondsPerDay);
  std::int64_t secs = unixSeconds % kSecondsPerDay;  // days * 86400 may not fit near the limits
  // The remainder takes the sign of the input. For -1 it becomes 86399, which with day -1 gives
  // 23:59:59 on 31 December 1969.
  if (secs < 0) secs += kSecondsPerDay;
  const Civil c = CivilFromDays(days);
  // 1970-01-01 was a Thursday.
  const std::int64_t weekday = (days + 4) - FloorDiv(days + 4, 7) * 7;

  std::string out;
  out.reserve(32);
  out += kShortDays[static_cast<std::size_t>(weekday)];
  out += ", ";
  AppendTwoDigits(out, c.day);
  out.push_back(' ');
  out += kMonths[static_cast<std::size_t>(c.month - 1)];
  out.push_back(' ');
  // The sign is written apart from the digits so that the zero padding counts digits only: year -5
  // becomes "-0005".
  std::string year = std::to_string(c.year < 0 ? -c.year : c.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  if (c.year < 0) out.push_back('-');
  out += year;
  out.push_back(' ');
  AppendTwoDigits(out, static_cast<int>(secs / 3600));
  out.push_back(':');
  AppendTwoDigits(out, static_cast<int>(secs / 60 % 60));
  out.push_back(':');
  AppendTwoDigits(out, static_cast<int>(secs % 60));
  out += " GMT";
  return out;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  text = platform::text::TrimBlanks(text);
  Fields f;
  // A layout that fails may leave some fields set, but the one that matches writes all six, so
  // nothing stale survives.
  if (!ImfFixdate(text, f) && !Rfc850(text, f) && !Asctime(text, f)) return std::nullopt;
  if (f.day < 1 || f.day > DaysInMonth(f.year, f.month)) return std::nullopt;
  // A second of 60 is a leap second, which the epoch count does not have: it
  // is read as the first second of the next minute.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // The day product is 64-bit, and the time of day adds at most 86400. The header's example gives
  // 9075 * 86400 + 31777 = 784111777.
  return DaysFromCivil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace platform::http
