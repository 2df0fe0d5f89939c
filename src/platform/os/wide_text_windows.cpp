#include "platform/os/wide_text_windows.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform::windows {

namespace {

// The wide calls take int lengths; longer texts are refused rather than cut.
bool FitsInt(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

std::optional<std::wstring> ToWide(std::string_view text, DWORD flags) {
  // The system call fails on a length of 0, so empty text is answered here and is no error.
  if (text.empty()) return std::wstring();
  if (!FitsInt(text.size())) return std::nullopt;
  int len = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), len, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, flags, text.data(), len, out.data(), n) != n) return std::nullopt;
  return out;
}

constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;  // room for an 8.3 name, as CreateDirectory wants

// A wide path as the calls take it: one too long for the classic limit made
// absolute, with the prefix that lifts the limit.
std::wstring Lifted(std::wstring wide) {
  if (wide.size() < kClassicPathLimit || wide.starts_with(L"\\\\?\\")) return wide;
  DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;  // let the call that follows report the fault
  std::wstring full(need, L'\0');
  DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return wide;
  full.resize(got);
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;  // a device path stays as it is
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::optional<std::wstring> Utf8ToWide(std::string_view text) { return ToWide(text, MB_ERR_INVALID_CHARS); }

// Text too long for an int length comes back empty.
std::wstring Utf8ToWideLossy(std::string_view text) { return ToWide(text, 0).value_or(std::wstring()); }

std::string WideToUtf8(std::wstring_view text) {
  // An empty result stands for empty input and for a failed conversion alike.
  if (text.empty() || !FitsInt(text.size())) return {};
  int len = static_cast<int>(text.size());
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> ToWinPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::wstring> wide = Utf8ToWide(path);
  if (!wide) return wide;
  return Lifted(std::move(*wide));
}

std::optional<std::wstring> LongestLookedUpPart(std::wstring_view winPath) {
  // The part ends before `end`, where a separator is.
  std::size_t end = std::min(winPath.size(), kLongestWinPath + 1);
  for (;;) {
    const std::size_t cut = winPath.find_last_of(L"\\/", end - 1);
    if (cut == std::wstring_view::npos || cut == 0) return std::nullopt;
    // A drive's root keeps its separator: "C:" alone names the drive's current folder.
    const std::size_t length = winPath[cut - 1] == L':' ? cut + 1 : cut;
    std::wstring part = Lifted(std::wstring(winPath.substr(0, length)));
    if (part.size() <= kLongestWinPath) return part;
    // A part made absolute here (the whole path was too long for the system
    // to do it) can come out longer: the next one ends as much further back.
    const std::size_t over = part.size() - kLongestWinPath;
    if (over >= cut) return std::nullopt;
    end = cut - over + 1;
  }
}

FailureCause CauseOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return FailureCause::NotExist;
    case ERROR_ACCESS_DENIED:
      return FailureCause::AccessDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return FailureCause::InvalidName;
    default:
      return FailureCause::Other;
  }
}

std::int64_t UnixNanoseconds(const FILETIME& time) {
  // FILETIME counts 100 ns ticks from 1601-01-01.
  constexpr std::int64_t kEpochTicks = 116444736000000000;
  constexpr std::int64_t kTicksPerNs = 100;
  std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Checked while unsigned, as the cast below would turn such a value negative.
  if (ticks > static_cast<std::uint64_t>(kMax)) return kMax;
  std::int64_t since = static_cast<std::int64_t>(ticks) - kEpochTicks;
  // Compared before multiplying, since signed overflow is undefined. One second past the epoch is
  // 10,000,000 ticks, giving 1,000,000,000 ns.
  if (since > kMax / kTicksPerNs) return kMax;
  if (since < kMin / kTicksPerNs) return kMin;
  return since * kTicksPerNs;
}

}  // namespace platform::windows
