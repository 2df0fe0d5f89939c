/*
 * Turns a Range header and a file size into a list of start and length pairs, or into the reason
 * why there is none. ParseRange tells four outcomes apart: no range asked for, usable ranges, a
 * malformed header, and a valid header that lies wholly outside the file. Its ranges feed
 * RangesExceedSize, which compares their total with the file size, and ContentRange, which writes
 * them back as first and last positions. Many rows use sizes near the 64-bit limit, where a
 * careless sum would wrap.
 */
#include "platform/responder/ranges.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace platform::responder {
namespace {

// As a size, this makes kMax - 1 the last valid position, so a position of kMax parses but lies
// just past the end.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBig = 5'000'000'000;  // past 4 GiB

// ranges holds start and length, not first and last: "bytes=0-99" is {0, 100}.
struct Case {
  std::string header;
  std::uint64_t size;
  RangeOutcome outcome;
  std::vector<ByteRange> ranges;
};

TEST(ParseRange, ReadsSatisfiableRanges) {
  using O = RangeOutcome;
  // A last position past the end is clipped: 500-5000 of 1000 bytes ends at 999 and gives {500,
  // 500}. A suffix longer than the file means the whole file. Clipping must come before the length
  // is worked out, since for 0-18446744073709551615 the sum last + 1 would wrap to 0. Ranges keep
  // the order of the header, empty list items are skipped, and a range outside the file is dropped
  // as long as another one fits.
  const Case cases[] = {
      {"", 1000, O::NoRange, {}},
      {" \t", 1000, O::NoRange, {}},
      {"bytes=0-99", 1000, O::Ranges, {{0, 100}}},
      {"bytes=0-0", 1000, O::Ranges, {{0, 1}}},
      {"bytes=999-", 1000, O::Ranges, {{999, 1}}},
      {"bytes=-1", 1000, O::Ranges, {{999, 1}}},
      {"bytes=-2000", 1000, O::Ranges, {{0, 1000}}},
      {"bytes=500-5000", 1000, O::Ranges, {{500, 500}}},
      {"bytes=0-1,3-4", 1000, O::Ranges, {{0, 2}, {3, 2}}},
      {"bytes=9-9,0-0", 10, O::Ranges, {{9, 1}, {0, 1}}},
      {"bytes= 0-1 ,\t3-4 ", 1000, O::Ranges, {{0, 2}, {3, 2}}},
      {"bytes=0 - 1", 1000, O::Ranges, {{0, 2}}},
      {"bytes=0-1,,3-4,", 1000, O::Ranges, {{0, 2}, {3, 2}}},
      {"Bytes=0-1", 1000, O::Ranges, {{0, 2}}},
      {"bytes=5-,1000-", 1000, O::Ranges, {{5, 995}}},
      {"bytes=0-99999999999999999999999", 10, O::Ranges, {{0, 10}}},
      {"bytes=-99999999999999999999999", 10, O::Ranges, {{0, 10}}},
      {"bytes=4294967296-", kBig, O::Ranges, {{4294967296, kBig - 4294967296}}},
      {"bytes=-1", kBig, O::Ranges, {{kBig - 1, 1}}},
      {"bytes=0-18446744073709551615", kMax, O::Ranges, {{0, kMax}}},
      {"bytes=18446744073709551614-", kMax, O::Ranges, {{kMax - 1, 1}}},
  };
  for (const auto& c : cases) {
    // Names the header in a failure message, as several rows expect the same outcome.
    SCOPED_TRACE(c.header);
    RangeRequest r = ParseRange(c.header, c.size);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.ranges, c.ranges);
  }
}

TEST(ParseRange, TellsMalformedFromNotOverlapping) {
  using O = RangeOutcome;
  // One bad item makes the whole header malformed, even beside a good range or one past the end.
  // The syntax is judged before the size, so 5-3 is malformed for an empty file too. A suffix of 0
  // is well formed but selects nothing, and a list with no items at all is malformed.
  const Case cases[] = {
      {"bytes=1000-", 1000, O::NoOverlap, {}},
      {"bytes=1000-2000", 1000, O::NoOverlap, {}},
      {"bytes=1000-,2000-3000", 1000, O::NoOverlap, {}},
      {"bytes=99999999999999999999-", 1000, O::NoOverlap, {}},
      {"bytes=-0", 1000, O::NoOverlap, {}},
      {"bytes=-5", 0, O::NoOverlap, {}},
      {"bytes=0-", 0, O::NoOverlap, {}},
      {"bytes=", 1000, O::Malformed, {}},
      {"bytes=,", 1000, O::Malformed, {}},
      {"bytes= , ", 1000, O::Malformed, {}},
      {"bytes=--5", 1000, O::Malformed, {}},
      {"bytes=-", 1000, O::Malformed, {}},
      {"bytes=5-3", 1000, O::Malformed, {}},
      {"bytes=2000-1000", 1000, O::Malformed, {}},  // invalid before it is unsatisfiable
      {"bytes=5-3", 0, O::Malformed, {}},
      {"bytes=0-1,5-3", 1000, O::Malformed, {}},
      {"bytes=1000-,x", 1000, O::Malformed, {}},
      {"bytes=5", 1000, O::Malformed, {}},
      {"bytes=a-b", 1000, O::Malformed, {}},
      {"bytes=1-2-3", 1000, O::Malformed, {}},
      {"bytes=+1-2", 1000, O::Malformed, {}},
      {"bytes=-+2", 1000, O::Malformed, {}},
      {"bytes=0x10-", 1000, O::Malformed, {}},
      {"bytes=1 2-3", 1000, O::Malformed, {}},
      {"bytes=\xFF-", 1000, O::Malformed, {}},
      {"bytes =0-1", 1000, O::Malformed, {}},
      {"bytes 0-1", 1000, O::Malformed, {}},
      {"items=0-1", 1000, O::Malformed, {}},
      {"bytes", 1000, O::Malformed, {}},
      {"0-1", 1000, O::Malformed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    RangeRequest r = ParseRange(c.header, c.size);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_TRUE(r.ranges.empty());
  }
}

TEST(ParseRange, CopesWithOverlongHeaders) {
  std::string many = "bytes=";
  // Equal ranges are neither merged nor dropped, so every "0-0," adds an entry, and the comma at
  // the end adds none. Together they ask for 100000 bytes of a 1000-byte file.
  for (int i = 0; i < 100000; ++i) many += "0-0,";
  RangeRequest r = ParseRange(many, 1000);
  EXPECT_EQ(r.outcome, RangeOutcome::Ranges);
  EXPECT_EQ(r.ranges.size(), 100000u);
  EXPECT_TRUE(RangesExceedSize(r.ranges, 1000));

  // A number too long for 64 bits is still a number: as a start it lies past any size, and as an
  // end it is clipped to the file.
  EXPECT_EQ(ParseRange("bytes=" + std::string(1'000'000, '9') + "-", kMax).outcome, RangeOutcome::NoOverlap);
  EXPECT_EQ(ParseRange("bytes=0-" + std::string(1'000'000, '9'), 10).ranges, (std::vector<ByteRange>{{0, 10}}));
  EXPECT_EQ(ParseRange("bytes=" + std::string(1'000'000, ' ') + "x", 10).outcome, RangeOutcome::Malformed);
}

TEST(RangesExceedSize, ComparesTheSumWithoutWrapping) {
  EXPECT_FALSE(RangesExceedSize(std::vector<ByteRange>{}, 0));
  EXPECT_FALSE(RangesExceedSize(std::vector<ByteRange>{{0, 100}}, 1000));
  EXPECT_FALSE(RangesExceedSize(std::vector<ByteRange>{{0, 500}, {500, 500}}, 1000));
  // 600 + 401 is 1001, one byte more than the file; a sum equal to the size, as in the line
  // before, does not exceed it.
  EXPECT_TRUE(RangesExceedSize(std::vector<ByteRange>{{0, 600}, {0, 401}}, 1000));
  // Two halves of 2^64 would add up to zero in 64 bits.
  const std::uint64_t half = std::uint64_t{1} << 63;
  EXPECT_TRUE(RangesExceedSize(std::vector<ByteRange>{{0, half}, {0, half}}, kMax));
}

TEST(ContentRange, WritesSixtyFourBitPositions) {
  EXPECT_EQ(ContentRange({0, 100}, 1000), "bytes 0-99/1000");
  EXPECT_EQ(ContentRange({999, 1}, 1000), "bytes 999-999/1000");
  // The last position is start + length - 1, here 4999999999, one below the size.
  EXPECT_EQ(ContentRange({4294967296, kBig - 4294967296}, kBig), "bytes 4294967296-4999999999/5000000000");
  EXPECT_EQ(ContentRange({0, kMax}, kMax), "bytes 0-18446744073709551614/18446744073709551615");
  EXPECT_EQ(UnsatisfiedContentRange(1000), "bytes */1000");
  EXPECT_EQ(UnsatisfiedContentRange(kBig), "bytes */5000000000");
  EXPECT_EQ(RangeErrorText(RangeOutcome::Malformed), "invalid range");
  EXPECT_EQ(RangeErrorText(RangeOutcome::NoOverlap), "invalid range: failed to overlap");
  // Ranges is no error and has no text.
  EXPECT_EQ(RangeErrorText(RangeOutcome::Ranges), "");
}

}  // namespace
}  // namespace platform::responder
