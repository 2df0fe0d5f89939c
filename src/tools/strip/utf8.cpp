/*
 * Reads UTF-8 one character at a time from either end of a text, and writes characters back as
 * UTF-8. Malformed input yields U+FFFD with width 1, so a caller that drops the returned width
 * always moves on. The backward reader only looks for a possible lead byte and leaves the validity
 * checks to the forward one.
 */
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {
constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

decodedRune decodeRune(std::string_view s) {
  if (s.empty()) return {runeError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  std::size_t need;
  char32_t r;
  char32_t min;
  // 0xC0 and 0xC1 could start only overlong forms, and bytes from 0xF5 up only values past
  // U+10FFFF, so they are refused along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {runeError, 1};
  }
  if (s.size() < need) return {runeError, 1};
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return {runeError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {runeError, 1};
  return {r, need};
}

decodedRune decodeLastRune(std::string_view s) {
  if (s.empty()) return {runeError, 0};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};
  // Find the lead byte at most four bytes back; the sequence it starts must end
  // exactly at the end of the text, or the last byte stands alone.
  const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  std::size_t start = s.size() - 1;
  while (start > limit && isContinuation(static_cast<unsigned char>(s[start]))) --start;
  const decodedRune d = decodeRune(s.substr(start));
  // For C3 A9 A9 the decode from C3 is two bytes wide and stops short of the end, so the last A9
  // counts alone.
  if (start + d.width != s.size()) return {runeError, 1};
  return d;
}

void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = runeError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace tarn::strip
