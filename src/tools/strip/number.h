// Floating-point numbers written as the shortest decimal that reads back as the
// same number. Plain notation is used for decimal exponents from -6 up to 20 and
// exponent notation ("1e+21", "1.5e-7") beyond, the way script engines write
// numbers, so the text also reads naturally inside a script.
#pragma once

#include <string>

namespace tarn::strip {

// `single` writes the shortest form of the value as a 32-bit float.
// NaN and the infinities are written "NaN", "+Inf" and "-Inf".
void appendShortestNumber(std::string& out, double v, bool single);

}  // namespace tarn::strip
