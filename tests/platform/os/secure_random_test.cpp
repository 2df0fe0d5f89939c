#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/os/secure_random.h"

namespace platform {
namespace {

// Replays fixed 64-bit draws and counts how many were taken.
struct ScriptedSource {
  std::vector<std::uint64_t> draws;
  std::size_t next = 0;
  std::uint64_t operator()() { return draws.at(next++); }
};

TEST(UniformIndexFrom, RejectsTheSurplusThatWouldBiasLowIndexes) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct {
    std::uint64_t n;
    std::vector<std::uint64_t> draws;
    std::uint64_t want;
    std::size_t taken;
  } cases[] = {
      // 2^64 mod 3 = 1: the draw 0 is surplus and is drawn again.
      {3, {0, 5}, 2, 2},
      {3, {1}, 1, 1},
      {3, {max}, max % 3, 1},
      // 2^64 mod 10 = 6: draws 0..5 are surplus.
      {10, {0, 5, 6}, 6, 3},
      // A power of two divides 2^64: nothing is rejected.
      {64, {0}, 0, 1},
      {64, {max}, 63, 1},
      // Just above half the range almost half the draws are surplus.
      {(max / 2) + 2, {max / 2 - 1, max / 2}, (max / 2) % ((max / 2) + 2), 2},
      {1, {}, 0, 0},
      {0, {}, 0, 0},
  };
  for (auto& c : cases) {
    ScriptedSource src{c.draws};
    EXPECT_EQ(UniformIndexFrom(c.n, std::ref(src)), c.want) << c.n;
    EXPECT_EQ(src.next, c.taken) << c.n;
  }
}

TEST(SecureRandom, FillsWholeBuffersThatDiffer) {
  // Sizes around getrandom's single-call limits as well as tiny ones.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{33}, std::size_t{256},
                        std::size_t{1} << 20}) {
    std::vector<unsigned char> a(n, 0), b(n, 0);
    FillSecureRandom(a.data(), n);
    FillSecureRandom(b.data(), n);
    if (n >= 33) {
      EXPECT_NE(a, b) << n;
      // The tail must be written too, not only a first chunk.
      std::size_t zeros = 0;
      for (std::size_t i = n - 32; i < n; ++i) zeros += a[i] == 0 ? 1 : 0;
      EXPECT_LT(zeros, 16u) << n;
    }
  }
}

TEST(UniformIndex, StaysInRangeAndReachesEveryIndex) {
  std::array<int, 7> seen{};
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t k = UniformIndex(7);
    ASSERT_LT(k, 7u);
    ++seen[k];
  }
  for (int count : seen) EXPECT_GT(count, 0);
  EXPECT_EQ(UniformIndex(1), 0u);
  EXPECT_EQ(UniformIndex(0), 0u);
}

}  // namespace
}  // namespace platform
