/*
 * Checks the conversion between seconds since 1970 and the date text of HTTP headers, in both
 * directions. Tables pin down exact values for writing, for reading the three accepted forms, and
 * for refusing near misses. Two randomised tests then join the directions: one goes from seconds
 * to text and back, the other feeds damaged text to the parser and sends whatever it accepts
 * through the formatter again. Their generators have fixed seeds, so a failure repeats.
 */
#include "platform/http/http_date.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

namespace platform::http {
namespace {

using namespace std::string_literals;

// Negative seconds must round down to the earlier day: -1 is 23:59:59 on 31 December 1969. 2000
// has a leap day and 2100 has none. Years beyond four digits are written out in full, and the two
// ends of the 64-bit range must not overflow on the way.
TEST(FormatHttpDate, WritesImfFixdate) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
      {std::numeric_limits<std::int64_t>::max(), "Sun, 04 Dec 292277026596 15:30:07 GMT"},
      {std::numeric_limits<std::int64_t>::min(), "Sun, 27 Jan -292277022657 08:29:52 GMT"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(FormatHttpDate(secs), want) << secs;
}

// Two-digit years turn at 69: 68 is read as 2068 and 69 as 1969. A leap second counts as the
// second after it, so 23:59:60 on 31 December 1998 gives 915148800, the first second of 1999.
TEST(ParseHttpDate, ReadsTheThreeForms) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Wed Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
      {" \tSun, 06 Nov 1994 08:49:37 GMT\t ", 784111777},
      // The weekday is checked for spelling, not against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Saturday, 31-Dec-68 00:00:00 GMT", 3124137600},
      {"Wednesday, 01-Jan-69 00:00:00 GMT", -31536000},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 31 Dec 1998 23:59:60 GMT", 915148800},
      {"Sat, 01 Jan 0000 00:00:00 GMT", -62167219200},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseHttpDate(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

// The forms may not be mixed, so a short weekday name with a dashed date is refused. The s suffix
// keeps the NUL at the end of one case, which a plain literal would lose.
TEST(ParseHttpDate, RefusesEverythingElse) {
  const std::string cases[] = {
      "",
      "   ",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun,06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT extra",
      "Sun, 06 Nov 1994 08:49:37 GMT\0"s,
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Nov +994 08:49:37 GMT",
      "Sun, 06 Nov 19944 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 30 Feb 2000 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Fri, 13 Foo 2015 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT-1",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 6-Nov-94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov   6 08:49:37 1994",
      "Sun Nov  6 08:49:37 1994 GMT",
      "784111777",
      "1994-11-06T08:49:37Z",
      std::string(100000, '9'),
      "\xFF\xFE\x00\x01"s,
  };
  for (const auto& text : cases) EXPECT_FALSE(ParseHttpDate(text)) << text;
}

TEST(HttpDate, FormatAndParseAgreeOverYearsZeroTo9999) {
  std::mt19937_64 rng(42);
  // The bounds are the first second of year 0 and the last of year 9999. Within them the year has
  // four digits, which makes the text exactly 29 characters long.
  std::uniform_int_distribution<std::int64_t> secs(-62167219200, 253402300799);
  for (int i = 0; i < 20000; ++i) {
    std::int64_t s = secs(rng);
    std::string text = FormatHttpDate(s);
    ASSERT_EQ(text.size(), 29u) << s;
    auto back = ParseHttpDate(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(*back, s) << text;
  }
}

TEST(ParseHttpDate, ArbitraryBytesNeverBreakIt) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string seed = "Sunday, 06-Nov-94 08:49:37 GMT";
  for (int i = 0; i < 20000; ++i) {
    // The seed has 30 characters, so the prefix length runs from 0 to 30, and then up to four
    // random bytes are inserted. Some rounds insert nothing into the whole seed, so accepted dates
    // occur too.
    std::string s = seed.substr(0, static_cast<std::size_t>(i) % (seed.size() + 1));
    for (int k = i % 5; k > 0; --k) {
      std::size_t at = static_cast<std::size_t>(byte(rng)) % (s.size() + 1);
      s.insert(at, 1, static_cast<char>(byte(rng)));
    }
    auto r = ParseHttpDate(s);
    if (r) {
      // The seconds are compared, not the text: the seed's form has a long weekday and a two-digit
      // year, while the formatter writes the fixed-length form.
      EXPECT_EQ(ParseHttpDate(FormatHttpDate(*r)), r) << s;
    }
  }
}

}  // namespace
}  // namespace platform::http
