// Byte-level scanning of tags: white space, tag names and attribute names.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "tools/strip/content.h"
#include "tools/strip/context.h"

namespace tarn::strip {

constexpr bool isHTMLSpace(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

// The first position at or after `i` that is not space, TAB, LF, FF or CR (VT
// is not white space here); the length if there is none.
std::size_t eatWhiteSpace(std::string_view s, std::size_t i);

constexpr bool asciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool asciiAlphaNum(unsigned char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

struct eatenAttrName {
  std::ptrdiff_t end;                // -1 when err is set
  std::shared_ptr<const Error> err;  // ErrBadHTML: a quote or '<' inside the name
};

// Where the attribute name that starts at `i` ends: at white space, '=' or
// '>', or at the end of the text.
eatenAttrName eatAttrName(std::string_view s, std::size_t i);

struct eatenTagName {
  std::size_t end;  // `i` when no name starts there
  strip::element element;
};

// The tag name that starts at `i`: an ASCII letter, then letters and digits,
// where a single ':' or '-' may join two of them ("x-y", "x:y"; "x-" ends
// before the dash). Also the raw-text element it opens.
eatenTagName eatTagName(std::string_view s, std::size_t i);

}  // namespace tarn::strip
