// Values the library fixes once at start-up and only reads afterwards, from
// any thread without locking. They are exposed read-only; only Startup writes
// them.
//
// The two keys are secrets made afresh at every start: never print, log or
// store them.
#pragma once

#include <chrono>
#include <string>

namespace tarn::constants {

extern const std::chrono::nanoseconds& tarnDefaultTokenDuration;      // "30m"
extern const std::chrono::nanoseconds& tarnExpiredSoonTokenDuration;  // "10m"
extern const std::string& tarnTokenSignatureKey;                      // 8 characters
extern const std::string& tarnTokenJSONCryptKey;                      // 16 characters

// The settings start-up: the two lifetimes, then the two keys. Needs the tools
// start-up first (the keys come from the password generator). Runs once, from
// tarn::StartLibrary.
void Startup();

}  // namespace tarn::constants
