// What a file watch reports, one bit each, so that several can be combined.
#pragma once

#include <cstdint>

namespace tarn::tools {

inline constexpr std::int64_t WatchEventCreate = 1;
inline constexpr std::int64_t WatchEventWrite = 2;
inline constexpr std::int64_t WatchEventRemove = 4;
inline constexpr std::int64_t WatchEventRename = 8;
inline constexpr std::int64_t WatchEventChmod = 16;

}  // namespace tarn::tools
