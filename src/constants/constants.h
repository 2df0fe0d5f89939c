// The library's named constants: log levels and size limits.
#pragma once

#include <cstdint>

namespace tarn::constants {

// Fixes size limits and level numbers at compile time as signed 64-bit values; this one works out
// to 67108864.
inline constexpr std::int64_t LOGFILEMAXSIZE = 64 * 1024 * 1024;
inline constexpr std::int64_t POSTFORMMAXMEMORY = 32 * 1024 * 1024;

// The levels run from 1 to 11 without a gap, so a number inserted between two of them would shift
// the later ones.
inline constexpr std::int64_t FATAL = 1;
inline constexpr std::int64_t ERROR = 2;
inline constexpr std::int64_t WARNING = 3;
inline constexpr std::int64_t INFO = 4;
inline constexpr std::int64_t TRACE = 5;
inline constexpr std::int64_t DEBUG = 6;
inline constexpr std::int64_t MEMORY = 7;
inline constexpr std::int64_t ACCESS = 8;
inline constexpr std::int64_t PERFORMANCE = 9;
inline constexpr std::int64_t TASK = 10;
inline constexpr std::int64_t SNAPSHOT = 11;

}  // namespace tarn::constants
