#include "tools/random/password.h"

#include <algorithm>
#include <utility>

#include "platform/os/secure_random.h"

namespace tarn::random {

namespace {

std::int64_t clampCount(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, maxCharacterCount); }

void appendDraws(std::string& out, std::int64_t count, std::string_view alphabet) {
  for (std::int64_t k = 0; k < count; ++k) {
    out += alphabet[platform::UniformIndex(alphabet.size())];
  }
}

}  // namespace

const std::string& allCharSet() {
  static const std::string all = [] {
    std::string s;
    s.append(lowerCharSet).append(upperCharSet).append(specialCharSet).append(numberSet);
    return s;
  }();
  return all;
}

void BuildAllCharSet() { (void)allCharSet(); }

std::string RandomPassword(std::int64_t length) { return generatePassword(length, 1, 1, 1); }

std::string generatePassword(std::int64_t passwordLength, std::int64_t minSpecialChar,
                             std::int64_t minNum, std::int64_t minUpperCase) {
  const std::int64_t special = clampCount(minSpecialChar);
  const std::int64_t digits = clampCount(minNum);
  const std::int64_t upper = clampCount(minUpperCase);
  // Clamped first, so the subtraction cannot overflow.
  const std::int64_t remaining = clampCount(clampCount(passwordLength) - special - digits - upper);

  std::string out;
  out.reserve(static_cast<std::size_t>(special + digits + upper + remaining));
  appendDraws(out, special, specialCharSet);
  appendDraws(out, digits, numberSet);
  appendDraws(out, upper, upperCharSet);
  appendDraws(out, remaining, allCharSet());

  // Fisher-Yates from the end, so the guaranteed characters can land anywhere.
  for (std::size_t i = out.size(); i > 1; --i) {
    std::size_t j = platform::UniformIndex(i);
    std::swap(out[i - 1], out[j]);
  }
  return out;
}

}  // namespace tarn::random
