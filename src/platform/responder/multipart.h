// The multipart/byteranges body for an answer with several ranges.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/response.h"
#include "platform/responder/ranges.h"

namespace platform::responder {

struct MultipartBody {
  std::vector<http::BodyPiece> pieces;  // text between the parts, file regions for their bytes
  std::uint64_t length = 0;             // the exact Content-Length of the pieces together
};

// Frames each range as one part: "--boundary", the part's "Content-Range" and
// "Content-Type" (left out when `partType` is empty), a blank line, the bytes;
// parts are separated by a line end and the body closes with
// "\r\n--boundary--\r\n". `size` is the whole file's size for Content-Range.
MultipartBody BuildMultipartBody(std::span<const ByteRange> ranges, std::uint64_t size,
                                 std::string_view partType, std::string_view boundary);

// "multipart/byteranges; boundary=" + boundary, the answer's own Content-Type.
std::string MultipartContentType(std::string_view boundary);

// A boundary from 30 random bytes: 60 lower-case hex digits, which can never
// be mistaken for text inside a part's header.
std::string BoundaryFromBytes(const std::array<std::uint8_t, 30>& randomBytes);

}  // namespace platform::responder
