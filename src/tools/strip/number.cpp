/*
 * Formats a floating-point number through the standard shortest conversion, then picks plain or
 * exponent notation from its decimal exponent.
 */
#include "tools/strip/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarn::strip {

namespace {
template <typename F>
std::string_view toChars(char* buf, std::size_t size, F v, std::chars_format fmt) {
  auto r = std::to_chars(buf, buf + size, v, fmt);
  return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

template <typename F>
void appendShortest(std::string& out, F v) {
  char buf[400];  // plain notation of any double fits
  std::string_view sci = toChars(buf, sizeof buf, v, std::chars_format::scientific);
  const std::size_t e = sci.find('e');
  int exponent = 0;
  const char* first = sci.data() + e + 1;
  // from_chars does not accept a plus sign.
  if (*first == '+') ++first;
  std::from_chars(first, sci.data() + sci.size(), exponent);
  if (exponent >= -6 && exponent < 21) {
    out += toChars(buf, sizeof buf, v, std::chars_format::fixed);
    return;
  }
  // The exponent is rewritten without padding: 1.5e-07 becomes 1.5e-7.
  out += sci.substr(0, e);
  out += exponent < 0 ? "e-" : "e+";
  char digits[8];
  auto r = std::to_chars(digits, digits + sizeof digits, std::abs(exponent));
  out.append(digits, r.ptr);
}
}  // namespace

void appendShortestNumber(std::string& out, double v, bool single) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else if (single) {
    // Narrowing first gives the float's own shortest digits: 0.1f is written 0.1, not
    // 0.10000000149011612.
    appendShortest(out, static_cast<float>(v));
  } else {
    appendShortest(out, v);
  }
}

}  // namespace tarn::strip
