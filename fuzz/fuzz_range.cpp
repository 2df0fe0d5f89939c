// The "Range" header against a file size: every answered range lies inside the
// file, and the multipart framing announces exactly the bytes it holds.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "platform/responder/multipart.h"
#include "platform/responder/ranges.h"

using namespace platform::responder;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the file size: small sizes most of the time, where
  // the edges are near, and sizes near 2^64 otherwise.
  std::uint64_t fileSize = data[0] & 0x7F;
  if (data[0] & 0x80) {
    fileSize = ~std::uint64_t{0} - (data[1]);
  }
  std::string_view header = fuzzing::AsText(data + 2, size - 2);

  RangeRequest asked = ParseRange(header, fileSize);
  switch (asked.outcome) {
    case RangeOutcome::NoRange:
      FUZZ_CHECK(asked.ranges.empty(), "no ranges without a header");
      return 0;
    case RangeOutcome::Malformed:
    case RangeOutcome::NoOverlap:
      FUZZ_CHECK(asked.ranges.empty(), "a refusal carries no ranges");
      FUZZ_CHECK(!RangeErrorText(asked.outcome).empty(), "a refusal has its text");
      return 0;
    case RangeOutcome::Ranges:
      break;
  }
  FUZZ_CHECK(!asked.ranges.empty(), "a range answer has ranges");
  for (const ByteRange& r : asked.ranges) {
    FUZZ_CHECK(r.length > 0, "no empty range");
    FUZZ_CHECK(r.start < fileSize, "a range starts inside the file");
    FUZZ_CHECK(r.length <= fileSize - r.start, "a range ends inside the file");
    std::string cr = ContentRange(r, fileSize);
    FUZZ_CHECK(cr == "bytes " + std::to_string(r.start) + "-" +
                         std::to_string(r.start + r.length - 1) + "/" + std::to_string(fileSize),
               "Content-Range names the range");
  }
  if (RangesExceedSize(asked.ranges, fileSize)) return 0;

  std::uint64_t total = 0;
  for (const ByteRange& r : asked.ranges) total += r.length;
  FUZZ_CHECK(total <= fileSize, "ranges kept together fit in the file");

  MultipartBody body = BuildMultipartBody(asked.ranges, fileSize, "text/plain", std::string(60, 'a'));
  std::uint64_t sum = 0;
  std::size_t regions = 0;
  for (const auto& piece : body.pieces) {
    if (piece.fromFile) {
      FUZZ_CHECK(piece.offset < fileSize && piece.length <= fileSize - piece.offset,
                 "a part's bytes lie inside the file");
      ++regions;
    }
    sum += piece.size();
  }
  FUZZ_CHECK(regions == asked.ranges.size(), "one part per range");
  FUZZ_CHECK(sum == body.length, "the multipart length is what is sent");
  return 0;
}
