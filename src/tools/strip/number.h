// Numbers as text. Floating-point numbers are written as the shortest decimal
// that reads back as the same number. Plain notation is used for decimal
// exponents from -6 up to 20 and exponent notation ("1e+21", "1.5e-7") beyond,
// the way script engines write numbers, so the text also reads naturally
// inside a script.
#pragma once

#include <charconv>
#include <string>

namespace tarn::strip {

// A whole number in `base` (lower-case digits), '-' before a negative one.
template <typename I>
void appendInteger(std::string& out, I v, int base = 10) {
  char buf[72];  // 64 binary digits and a sign fit
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, r.ptr);
}

// `single` writes the shortest form of the value as a 32-bit float.
// NaN and the infinities are written "NaN", "+Inf" and "-Inf".
void appendShortestNumber(std::string& out, double v, bool single);

}  // namespace tarn::strip
