// UTF-8 text to and from the UTF-16 that the Win32 wide calls speak, and the
// Win32 details the Windows side of the platform shares.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/file_status.h"

namespace platform::windows {

// Nothing when `text` is not valid UTF-8: a path must never name another file
// than the one asked for, so no byte is silently replaced.
std::optional<std::wstring> Utf8ToWide(std::string_view text);

// The same for text that is only shown: invalid bytes become U+FFFD.
std::wstring Utf8ToWideLossy(std::string_view text);

// Unpaired surrogates, which the file system allows in names, become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// A path for the wide file calls. Paths too long for the classic limit are
// made absolute and given the "\\?\" prefix that lifts it; nothing when the
// text is no valid UTF-8 or holds a NUL.
std::optional<std::wstring> ToWinPath(std::string_view path);

// The longest path, "\\?\" and all, that the wide file calls look up: the
// system hands it on as a counted string of at most 65,535 bytes, its NUL
// among them. Wine takes a longer one's length modulo 65,536 bytes and looks
// up the shorter path that leaves, which may be another file: such a path
// must never reach a call.
constexpr std::size_t kLongestWinPath = 32766;

// For a path of ToWinPath's longer than kLongestWinPath: its longest leading
// part of whole elements that the calls can still look up, as they take it
// (a drive's root keeps its "\"); nothing when no element ends early enough.
std::optional<std::wstring> LongestLookedUpPart(std::wstring_view winPath);

// 2, 3 and 53 (file, path, network path not found) mean "does not exist";
// 5 access denied; the name errors an invalid name; everything else another
// cause.
FailureCause CauseOfError(DWORD error);

// A FILETIME in nanoseconds since the Unix epoch; 0 stays 0 (no time), and
// times beyond the signed 64-bit range saturate.
std::int64_t UnixNanoseconds(const FILETIME& time);

}  // namespace platform::windows
