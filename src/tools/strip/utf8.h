// UTF-8 stepping for the markup module. Markup may hold any bytes, so a byte
// that starts no valid sequence (a stray continuation byte, an overlong form, an
// encoded surrogate, a value past U+10FFFF, a cut-off sequence) is read as one
// character U+FFFD that is one byte wide, and scanning goes on after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::strip {

inline constexpr char32_t runeError = 0xFFFD;

struct decodedRune {
  char32_t rune;
  std::size_t width;  // bytes taken; 0 only for the empty text
};

// The first character of `s`.
decodedRune decodeRune(std::string_view s);
// The last character of `s`.
decodedRune decodeLastRune(std::string_view s);
// Appends `r` in UTF-8; surrogates and values past U+10FFFF are written as U+FFFD.
void appendRune(std::string& out, char32_t r);

}  // namespace tarn::strip
