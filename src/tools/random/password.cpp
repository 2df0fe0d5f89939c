#include "tools/random/password.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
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

// Wide enough that no sum or difference of four 64-bit counts wraps: a
// negative length stays negative instead of turning into a huge fill.
__extension__ typedef __int128 Wide;

void appendDraws(DrawPool& pool, std::string& out, std::size_t count, std::string_view alphabet) {
  for (std::size_t k = 0; k < count; ++k) out += alphabet[pool.index(alphabet.size())];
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
  // The fill is reckoned from the counts as given; only then does each count
  // below zero become zero.
  const Wide remaining = Wide{passwordLength} - minSpecialChar - minNum - minUpperCase;
  const Wide counts[] = {minSpecialChar, minNum, minUpperCase, remaining};
  Wide total = 0;
  for (Wide c : counts) total += std::max<Wide>(c, 0);

  std::string out;
  // Refused rather than cut short, so the caller never gets fewer characters
  // than asked for without knowing it.
  if (total > static_cast<Wide>(out.max_size())) {
    throw std::length_error("password longer than a text can hold");
  }
  out.reserve(static_cast<std::size_t>(total));
  const std::string_view alphabets[] = {specialCharSet, numberSet, upperCharSet, allCharSet()};
  DrawPool pool;
  for (std::size_t k = 0; k < 4; ++k) {
    appendDraws(pool, out, static_cast<std::size_t>(std::max<Wide>(counts[k], 0)), alphabets[k]);
  }

  // Fisher-Yates from the end, so the guaranteed characters can land anywhere.
  for (std::size_t i = out.size(); i > 1; --i) {
    std::size_t j = pool.index(i);
    std::swap(out[i - 1], out[j]);
  }
  return out;
}

}  // namespace tarn::random
