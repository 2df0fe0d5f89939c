/*
 * Builds the body of an answer with several ranges as alternating pieces: framing text held in
 * memory, then a reference to a region of the file, so no file bytes are read here. The body and
 * the Content-Type text must be given the same boundary, or a client cannot find the parts.
 */
#include "platform/responder/multipart.h"

namespace platform::responder {

MultipartBody BuildMultipartBody(std::span<const ByteRange> ranges, std::uint64_t size,
                                 std::string_view partType, std::string_view boundary) {
  MultipartBody body;
  // One text and one region per range, plus the closing text: 3 ranges make 7 pieces.
  body.pieces.reserve(ranges.size() * 2 + 1);
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    text += i == 0 ? "--" : "\r\n--";
    text += boundary;
    text += "\r\nContent-Range: ";
    text += ContentRange(ranges[i], size);
    text += "\r\n";
    if (!partType.empty()) {
      text += "Content-Type: ";
      text += partType;
      text += "\r\n";
    }
    text += "\r\n";
    // Counted before the move below takes the text away; the clear() afterwards gives the
    // moved-from string a known, empty state for the next part.
    body.length += text.size() + ranges[i].length;
    body.pieces.push_back(http::BodyPiece::Text(std::move(text)));
    body.pieces.push_back(http::BodyPiece::FileRegion(ranges[i].start, ranges[i].length));
    text.clear();
  }
  text = "\r\n--";
  text += boundary;
  text += "--\r\n";
  body.length += text.size();
  body.pieces.push_back(http::BodyPiece::Text(std::move(text)));
  return body;
}

std::string MultipartContentType(std::string_view boundary) {
  return "multipart/byteranges; boundary=" + std::string(boundary);
}

std::string BoundaryFromBytes(const std::array<std::uint8_t, 30>& randomBytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(60);
  for (std::uint8_t b : randomBytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace platform::responder
