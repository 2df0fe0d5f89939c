// Byte ranges: reading a "Range" header against a file's size, and the
// "Content-Range" texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::responder {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // never 0 in a parse result

  bool operator==(const ByteRange&) const = default;
};

enum class RangeOutcome {
  NoRange,    // no header: send the whole file
  Ranges,     // `ranges` holds one or more satisfiable ranges, in the order asked
  Malformed,  // 416 "invalid range"
  NoOverlap,  // 416 "invalid range: failed to overlap"
};

struct RangeRequest {
  RangeOutcome outcome = RangeOutcome::NoRange;
  std::vector<ByteRange> ranges;
};

// Parses "bytes=" followed by a comma-separated list of "first-last", "first-"
// and "-suffix" (unit name without regard to case, blanks and tabs allowed
// around elements and numbers, empty elements skipped). A last position past
// the end is clipped; a range that starts at or beyond the end, or a suffix of
// an empty file, is dropped, and when every range was dropped the outcome is
// NoOverlap. Numbers too large for 64 bits are read as "beyond any file".
// An empty header is NoRange.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

// The 416 message for Malformed and NoOverlap (empty for the others).
std::string_view RangeErrorText(RangeOutcome outcome);

// True when the lengths add up to more than the file: such a request is
// answered with the whole file instead.
bool RangesExceedSize(std::span<const ByteRange> ranges, std::uint64_t size);

// More ranges than this in one request are answered with the whole file too.
// Each range becomes a part with a header of its own, so without a cap a
// header of many tiny overlapping ranges ("0-0,0-0,...") would make the
// server build and send a body dozens of times larger than the request, over
// and over from the same bytes.
inline constexpr std::size_t kMaxRanges = 100;

// "bytes 0-99/1000"
std::string ContentRange(const ByteRange& range, std::uint64_t size);

// "bytes */1000", sent with a 416 for ranges that do not overlap.
std::string UnsatisfiedContentRange(std::uint64_t size);

}  // namespace platform::responder
