/*
 * Builds multipart/byteranges bodies and compares them byte for byte with the expected framing. A
 * body is a list of pieces, each either framing text or a region of the file, and Render joins
 * them as the connection would, taking regions from a small string. Sizes too large for that are
 * checked by arithmetic: the announced length must equal the sum of the piece sizes.
 */
#include "platform/responder/multipart.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace platform::responder {
namespace {

// What the connection would write: text pieces as they are, file regions
// from `file`.
std::string Render(const MultipartBody& body, const std::string& file) {
  std::string out;
  // An offset past the end of the string makes substr throw, and a region that is too long is cut
  // short, so either shows up as a failure.
  for (const auto& p : body.pieces) out += p.fromFile ? file.substr(p.offset, p.length) : p.text;
  return out;
}

TEST(BuildMultipartBody, FramesEachRangeAsAPart) {
  const std::string file = "0123456789";
  const std::vector<ByteRange> ranges = {{0, 3}, {5, 2}};
  MultipartBody body = BuildMultipartBody(ranges, file.size(), "text/plain; charset=utf-8", "b0");
  EXPECT_EQ(Render(body, file),
            "--b0\r\n"
            "Content-Range: bytes 0-2/10\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "012"
            "\r\n--b0\r\n"
            "Content-Range: bytes 5-6/10\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "56"
            "\r\n--b0--\r\n");
  EXPECT_EQ(body.length, Render(body, file).size());
  // The bytes of the file are regions, not copies.
  ASSERT_EQ(body.pieces.size(), 5u);
  // Text and regions alternate: heading, region, heading, region, closing line. The regions
  // therefore sit at 1 and 3.
  EXPECT_TRUE(body.pieces[1].fromFile);
  EXPECT_EQ(body.pieces[1].offset, 0u);
  EXPECT_EQ(body.pieces[3].offset, 5u);
  EXPECT_EQ(body.pieces[3].length, 2u);
}

TEST(BuildMultipartBody, LeavesOutAnEmptyPartType) {
  const std::vector<ByteRange> ranges = {{1, 1}, {0, 1}};
  MultipartBody body = BuildMultipartBody(ranges, 2, "", "x");
  EXPECT_EQ(Render(body, "ab"),
            "--x\r\nContent-Range: bytes 1-1/2\r\n\r\nb"
            "\r\n--x\r\nContent-Range: bytes 0-0/2\r\n\r\na"
            "\r\n--x--\r\n");
}

TEST(BuildMultipartBody, LengthIsExactForFilesPast4GiB) {
  const std::uint64_t size = 6'000'000'000;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) {
    std::vector<ByteRange> ranges;
    for (int k = 0; k < 1 + i % 7; ++k) {
      // start is at most size - 1, so size - start is at least 1: the modulo never divides by zero
      // and the range ends inside the file.
      std::uint64_t start = rng() % size;
      ranges.push_back({start, 1 + rng() % (size - start)});
    }
    MultipartBody body = BuildMultipartBody(ranges, size, "application/octet-stream", std::string(60, 'f'));
    std::uint64_t sum = 0;
    for (const auto& p : body.pieces) sum += p.size();
    ASSERT_EQ(body.length, sum);
  }
}

TEST(Boundary, IsSixtyLowerCaseHexDigits) {
  std::array<std::uint8_t, 30> bytes{};
  // At i = 28 the sum is 262, which the cast cuts to 0x06. Values below 0x10 show that the leading
  // zero digit is kept.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 9 + 0x0A);
  std::string b = BoundaryFromBytes(bytes);
  EXPECT_EQ(b, "0a131c252e374049525b646d767f88919aa3acb5bec7d0d9e2ebf4fd060f");
  EXPECT_EQ(MultipartContentType("abc"), "multipart/byteranges; boundary=abc");
}

}  // namespace
}  // namespace platform::responder
