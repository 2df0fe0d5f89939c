/*
 * Runs the library's start-up and looks at the global values it leaves behind: token lifetimes,
 * two random keys and an empty file lock map. The globals outlive a test, so each test calls
 * StartLibrary itself and holds whether or not another one ran before it.
 */
#include "startup/library_startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "constants/settings.h"
#include "tools/filelock/filelock.h"
#include "tools/random/password.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The keys are secrets: these checks report only what failed, never the key.
bool hasOneOf(const std::string& key, std::string_view alphabet) {
  return key.find_first_of(alphabet) != std::string::npos;
}
bool onlyFrom(const std::string& key, const std::string& alphabet) {
  return key.find_first_not_of(alphabet) == std::string::npos;
}

TEST(StartLibrary, FixesTheStartUpValues) {
  StartLibrary();

  EXPECT_EQ(constants::tarnDefaultTokenDuration, 30min);
  // 30 * 60 * 10^9: the count pins the unit to nanoseconds, which the comparison with 30min would
  // not notice.
  EXPECT_EQ(constants::tarnDefaultTokenDuration.count(), 1'800'000'000'000);
  EXPECT_EQ(constants::tarnExpiredSoonTokenDuration, 10min);
  EXPECT_EQ(constants::tarnExpiredSoonTokenDuration.count(), 600'000'000'000);

  struct {
    const char* name;
    const std::string& key;
    std::size_t length;
  } keys[] = {{"signature key", constants::tarnTokenSignatureKey, 8},
              {"JSON crypt key", constants::tarnTokenJSONCryptKey, 16}};
  for (const auto& k : keys) {
    // The messages give the name alone; on failure this prints the two lengths, not the key.
    EXPECT_EQ(k.key.size(), k.length) << k.name;
    EXPECT_TRUE(hasOneOf(k.key, random::specialCharSet)) << k.name;
    EXPECT_TRUE(hasOneOf(k.key, random::numberSet)) << k.name;
    EXPECT_TRUE(hasOneOf(k.key, random::upperCharSet)) << k.name;
    EXPECT_TRUE(onlyFrom(k.key, random::allCharSet())) << k.name;
  }

  EXPECT_TRUE(filelock::fileLockMap.IsEmpty());
  EXPECT_EQ(random::allCharSet().size(), 64u);
}

TEST(StartLibrary, ASecondCallChangesNothing) {
  StartLibrary();
  // These must be copies, since a reference would compare the global with itself after the second
  // call.
  const std::string signature = constants::tarnTokenSignatureKey;
  const std::string crypt = constants::tarnTokenJSONCryptKey;
  const auto lifetime = constants::tarnDefaultTokenDuration;

  StartLibrary();

  // EXPECT_EQ would print both keys on failure; EXPECT_TRUE on the comparison prints only true or
  // false.
  EXPECT_TRUE(signature == constants::tarnTokenSignatureKey) << "signature key was drawn again";
  EXPECT_TRUE(crypt == constants::tarnTokenJSONCryptKey) << "JSON crypt key was drawn again";
  EXPECT_EQ(lifetime, constants::tarnDefaultTokenDuration);
  EXPECT_TRUE(filelock::fileLockMap.IsEmpty());
}

}  // namespace
}  // namespace tarn
