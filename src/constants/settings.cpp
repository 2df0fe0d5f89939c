#include "constants/settings.h"

#include <cstdio>
#include <cstdlib>

#include "constants/duration.h"
#include "tools/random/password.h"

namespace tarn::constants {

namespace {

std::chrono::nanoseconds defaultTokenDuration{0};
std::chrono::nanoseconds expiredSoonTokenDuration{0};
std::string tokenSignatureKey;
std::string tokenJSONCryptKey;

// The texts are fixed in this file, so a failure is a fault in the build, not
// in anything a user gave.
std::chrono::nanoseconds fixedDuration(const char* text) {
  auto parsed = ParseDuration(text);
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n", parsed.err->Error().c_str());
    std::abort();
  }
  return parsed.value;
}

}  // namespace

const std::chrono::nanoseconds& tarnDefaultTokenDuration = defaultTokenDuration;
const std::chrono::nanoseconds& tarnExpiredSoonTokenDuration = expiredSoonTokenDuration;
const std::string& tarnTokenSignatureKey = tokenSignatureKey;
const std::string& tarnTokenJSONCryptKey = tokenJSONCryptKey;

void Startup() {
  defaultTokenDuration = fixedDuration("30m");
  expiredSoonTokenDuration = fixedDuration("10m");
  tokenSignatureKey = random::RandomPassword(8);
  tokenJSONCryptKey = random::RandomPassword(16);
}

}  // namespace tarn::constants
