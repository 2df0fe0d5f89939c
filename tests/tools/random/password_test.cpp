#include "tools/random/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarn::random {
namespace {

int countIn(std::string_view s, std::string_view alphabet) {
  int n = 0;
  for (char c : s) n += alphabet.find(c) != std::string_view::npos ? 1 : 0;
  return n;
}

TEST(Alphabets, AreWhatPasswordsAreMadeOf) {
  EXPECT_EQ(lowerCharSet.size(), 21u);
  EXPECT_EQ(allCharSet().size(), 64u);
  EXPECT_EQ(allCharSet(), std::string(lowerCharSet) + std::string(upperCharSet) +
                              std::string(specialCharSet) + std::string(numberSet));
  EXPECT_EQ(allCharSet().find_first_of("uvwxyz"), std::string::npos);
}

TEST(RandomPassword, LengthNeverBelowTheThreeGuaranteedClasses) {
  struct {
    std::int64_t asked;
    std::size_t got;
  } cases[] = {{3, 3}, {0, 3}, {2, 3}, {-5, 3}, {INT64_MIN, 3}, {8, 8}, {16, 16}, {100, 100}};
  for (const auto& c : cases) {
    for (int round = 0; round < 50; ++round) {
      std::string p = RandomPassword(c.asked);
      ASSERT_EQ(p.size(), c.got) << c.asked;
      EXPECT_GE(countIn(p, specialCharSet), 1);
      EXPECT_GE(countIn(p, numberSet), 1);
      EXPECT_GE(countIn(p, upperCharSet), 1);
      EXPECT_EQ(countIn(p, allCharSet()), static_cast<int>(p.size())) << "only alphabet characters";
    }
  }
}

TEST(RandomPassword, ThreeIsExactlyOneOfEachClass) {
  for (int round = 0; round < 300; ++round) {
    std::string p = RandomPassword(3);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(countIn(p, specialCharSet), 1) << p;
    EXPECT_EQ(countIn(p, numberSet), 1) << p;
    EXPECT_EQ(countIn(p, upperCharSet), 1) << p;
  }
}

struct lengthCase {
  std::int64_t length, special, digits, upper;
};

// The fill is the length less the three minimums as given, so a negative
// minimum lengthens it; only then is each of the four counts taken as zero
// when negative. Nothing wraps on the way.
TEST(GeneratePassword, LengthIsTheSumOfTheCountsEachAtLeastZero) {
  const struct {
    lengthCase in;
    std::size_t size;
  } cases[] = {
      {{10, 0, 0, 0}, 10},
      {{5, -2, 1, 1}, 7},
      {{10, -1, -1, -1}, 13},
      {{0, -3, 0, 0}, 3},
      {{2, 3, -1, 2}, 5},  // the minimums win over the length
      {{0, 0, 0, 0}, 0},
      {{-4, 0, 0, 0}, 0},
      {{INT64_MIN, 1, 1, 1}, 3},
      {{INT64_MIN, 0, 0, 1}, 1},
  };
  for (const auto& c : cases) {
    const lengthCase& in = c.in;
    const std::string p = generatePassword(in.length, in.special, in.digits, in.upper);
    EXPECT_EQ(p.size(), c.size) << in.length << ", " << in.special << ", " << in.digits << ", " << in.upper;
    EXPECT_GE(countIn(p, specialCharSet), std::max<std::int64_t>(in.special, 0)) << p;
    EXPECT_GE(countIn(p, numberSet), std::max<std::int64_t>(in.digits, 0)) << p;
    EXPECT_GE(countIn(p, upperCharSet), std::max<std::int64_t>(in.upper, 0)) << p;
    EXPECT_EQ(countIn(p, allCharSet()), static_cast<int>(p.size())) << p;
  }

  // With no fill, exactly the minimums.
  const std::string p = generatePassword(2, 3, -1, 2);
  EXPECT_EQ(countIn(p, specialCharSet), 3) << p;
  EXPECT_EQ(countIn(p, upperCharSet), 2) << p;
}

TEST(RandomPassword, ALongRequestIsNotCutShort) {
  const std::string p = RandomPassword(std::int64_t{1} << 21);
  ASSERT_EQ(p.size(), std::size_t{1} << 21);
  EXPECT_GE(countIn(p, specialCharSet), 1);
  EXPECT_GE(countIn(p, numberSet), 1);
  EXPECT_GE(countIn(p, upperCharSet), 1);
  EXPECT_EQ(countIn(p, allCharSet()), static_cast<int>(p.size()));
}

// Counts whose sum no text can hold (2^64 - 1 characters and more) are
// refused outright, before anything is allocated, instead of being shortened;
// in 64-bit arithmetic each of these would wrap to a small or negative count.
TEST(GeneratePassword, ALengthNoTextCanHoldIsRefused) {
  const lengthCase cases[] = {
      {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN},  // a fill of 2^64
      {INT64_MAX, INT64_MIN, 0, 0},                  // a fill of 2^64 - 1
      {0, INT64_MAX, INT64_MAX, 1},                  // the minimums alone
  };
  for (const auto& c : cases) {
    EXPECT_THROW(generatePassword(c.length, c.special, c.digits, c.upper), std::length_error)
        << c.length << ", " << c.special << ", " << c.digits << ", " << c.upper;
  }
}

TEST(RandomPassword, CallsDrawIndependently) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(RandomPassword(16));
  EXPECT_EQ(seen.size(), 200u);
}

// Chi-square against the expected counts. The thresholds sit far in the tail
// (the chance of passing them by luck is below 1e-9), so a fair generator
// never fails, while a biased draw or a shuffle that leaves the guaranteed
// characters in place is caught at once.
double chiSquare(const std::vector<double>& observed, const std::vector<double>& expected) {
  double sum = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    double d = observed[i] - expected[i];
    sum += d * d / expected[i];
  }
  return sum;
}

TEST(RandomPasswordStatistics, GuaranteedCharactersLandInEveryPosition) {
  constexpr int kRounds = 30000;
  std::vector<double> specialAt(3, 0), digitAt(3, 0);
  for (int r = 0; r < kRounds; ++r) {
    std::string p = RandomPassword(3);
    for (std::size_t i = 0; i < 3; ++i) {
      if (specialCharSet.find(p[i]) != std::string_view::npos) ++specialAt[i];
      if (numberSet.find(p[i]) != std::string_view::npos) ++digitAt[i];
    }
  }
  std::vector<double> expected(3, kRounds / 3.0);
  // 2 degrees of freedom: P(chi2 > 45) is about 2e-10.
  EXPECT_LT(chiSquare(specialAt, expected), 45.0);
  EXPECT_LT(chiSquare(digitAt, expected), 45.0);
}

TEST(RandomPasswordStatistics, FillFollowsTheAlphabetWithDoubleD) {
  constexpr int kRounds = 20000, kLength = 10;
  std::array<double, 256> counts{};
  for (int r = 0; r < kRounds; ++r) {
    for (char c : generatePassword(kLength, 0, 0, 0)) ++counts[static_cast<unsigned char>(c)];
  }
  const double perSlot = double(kRounds) * kLength / 64.0;
  std::vector<double> observed, expected;
  for (char c : std::set<char>(allCharSet().begin(), allCharSet().end())) {
    observed.push_back(counts[static_cast<unsigned char>(c)]);
    expected.push_back(perSlot * countIn(allCharSet(), std::string_view(&c, 1)));
  }
  ASSERT_EQ(observed.size(), 63u);
  // 62 degrees of freedom: P(chi2 > 160) is below 1e-9.
  EXPECT_LT(chiSquare(observed, expected), 160.0);
  // And plainly: 'd' about twice as often as 'a'.
  double ratio = counts['d'] / counts['a'];
  EXPECT_GT(ratio, 1.7);
  EXPECT_LT(ratio, 2.3);
}

}  // namespace
}  // namespace tarn::random
