#include "tools/random/password.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/os/secure_random.h"

namespace tarn::random {

namespace {

// Secure draws fetched a block at a time: one system call serves a whole
// password instead of one per character. The pool lives for one call only, so
// the generator still keeps no random state, and it is wiped afterwards since
// its bytes decide a secret.
class DrawPool {
 public:
  DrawPool() = default;
  DrawPool(const DrawPool&) = delete;
  DrawPool& operator=(const DrawPool&) = delete;
  ~DrawPool() {
    volatile std::uint64_t* p = block_.data();
    for (std::size_t i = 0; i < block_.size(); ++i) p[i] = 0;
  }

  std::uint64_t next() {
    if (used_ == block_.size()) {
      platform::FillSecureRandom(block_.data(), sizeof block_);
      used_ = 0;
    }
    return block_[used_++];
  }

  std::size_t index(std::size_t n) {
    return static_cast<std::size_t>(platform::UniformIndexFrom(n, [this] { return next(); }));
  }

 private:
  std::array<std::uint64_t, 128> block_{};
  std::size_t used_ = block_.size();
};

std::int64_t clampCount(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, maxCharacterCount); }

void appendDraws(DrawPool& pool, std::string& out, std::int64_t count, std::string_view alphabet) {
  for (std::int64_t k = 0; k < count; ++k) out += alphabet[pool.index(alphabet.size())];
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
  DrawPool pool;
  appendDraws(pool, out, special, specialCharSet);
  appendDraws(pool, out, digits, numberSet);
  appendDraws(pool, out, upper, upperCharSet);
  appendDraws(pool, out, remaining, allCharSet());

  // Fisher-Yates from the end, so the guaranteed characters can land anywhere.
  for (std::size_t i = out.size(); i > 1; --i) {
    std::size_t j = pool.index(i);
    std::swap(out[i - 1], out[j]);
  }
  return out;
}

}  // namespace tarn::random
