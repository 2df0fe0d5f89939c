// CSS knowledge: decoding backslash escapes, recognising the keyword before an
// opening parenthesis, and the two escapers for values placed into CSS.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/strip/stringify.h"
#include "tools/strip/text.h"

namespace tarn::strip {

inline constexpr std::string_view expressionBytes = "expression";
inline constexpr std::string_view mozBindingBytes = "mozbinding";

// TAB, LF, FF, CR and the blank; VT is not CSS white space.
constexpr bool isCSSSpace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

constexpr bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII letters and digits, '-', '_', and every non-ASCII character (U+FFFD,
// which an undecodable byte reads as, included).
constexpr bool isCSSNmchar(char32_t r) {
  return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z') || (r >= U'0' && r <= U'9') ||
         r == U'-' || r == U'_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// `c` without one leading CSS white-space character; CR LF counts as one.
std::string_view skipCSSSpace(std::string_view c);

// The value of a run of hexadecimal digits, most significant first. A byte that
// is no hexadecimal digit is an internal fault ("Bad hex digit in %q").
std::int32_t hexDecode(std::string_view s);

// Whether `b` ends with `kw` (given in lower case), ASCII letters compared
// without regard to case, and not as the tail of a longer CSS name.
bool endsWithCSSKeyword(std::string_view b, std::string_view kw);

// `s` with its CSS escapes decoded; `s` itself when it holds no backslash.
Text decodeCSS(Text s);

// The value with the characters that could end or change a CSS token escaped.
Text cssEscaper(Args args);

// The value if it is harmless as a CSS property value (escapes decoded), else
// "ZgotmplZ". A value marked as CSS comes back unchanged.
Text cssValueFilter(Args args);

}  // namespace tarn::strip
