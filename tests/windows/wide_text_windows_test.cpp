// The conversions and tables the Windows side of the platform shares.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "platform/os/wide_text_windows.h"
#include "windows/windows_testing.h"

namespace quillet::windows_testing {
namespace {

namespace win = platform::windows;
using platform::FailureCause;

// The sample takes one to four UTF-8 bytes per character, and only U+1D11E lies beyond the 16-bit
// range, so the wide length is 1 + 1 + 1 + 2 = 5.
TEST(WideText, RoundTripsEveryPlane) {
  const std::string text = U8(u8"a\u00e9\u2603\U0001D11E");
  std::optional<std::wstring> wide = win::Utf8ToWide(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, L"a\u00e9\u2603\U0001D11E");
  EXPECT_EQ(wide->size(), 5u) << "the last one is a surrogate pair";
  EXPECT_EQ(win::WideToUtf8(*wide), text);
  // Empty text converts to an engaged optional holding an empty string, which keeps it apart from
  // the nullopt that stands for refused input.
  EXPECT_EQ(win::Utf8ToWide(""), std::wstring());
}

TEST(WideText, InvalidInputIsRefusedForPathsAndReplacedForDisplay) {
  // In turn: a byte that UTF-8 never uses, a lead byte with its continuation missing, an overlong
  // form of "/", and the surrogate U+D800 encoded on its own. Accepting the overlong form would
  // let a separator into a path unnoticed.
  for (std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    EXPECT_FALSE(win::Utf8ToWide(bad)) << bad;
    EXPECT_NE(win::Utf8ToWideLossy(bad).find(L'\uFFFD'), std::wstring::npos) << bad;
  }
  // A name on disk may hold an unpaired surrogate; it still becomes UTF-8.
  EXPECT_EQ(win::WideToUtf8(std::wstring(L"a") + wchar_t(0xD800) + L"b"), U8(u8"a\uFFFDb"));
}

TEST(WideText, TheLongestPartOfAPathTheCallsLookUp) {
  using win::kLongestWinPath;
  std::wstring deep = L"\\\\?\\C:\\site";
  while (deep.size() < 40'000) deep += L"\\abc";
  struct Case {
    const char* what;
    std::wstring path;
    std::optional<std::wstring> part;
  };
  // In the first case rfind may match at index kLongestWinPath itself: the text before that
  // separator is then exactly as long as the limit, which still fits.
  const Case cases[] = {
      {"many elements", deep, deep.substr(0, deep.rfind(L'\\', kLongestWinPath))},
      {"one long element in a folder", L"\\\\?\\C:\\site\\" + std::wstring(40'000, L'x'), L"\\\\?\\C:\\site"},
      // "\\?\C:" alone names no folder.
      {"one long element in a drive's root", L"\\\\?\\C:\\" + std::wstring(40'000, L'x'), L"\\\\?\\C:\\"},
      {"a network share", L"\\\\?\\UNC\\host\\share\\" + std::wstring(40'000, L'x'), L"\\\\?\\UNC\\host\\share"},
      {"no separator", std::wstring(40'000, L'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::wstring> part = win::LongestLookedUpPart(c.path);
    EXPECT_EQ(part, c.part) << c.what;
    if (part) {
      EXPECT_LE(part->size(), kLongestWinPath) << c.what;
    }
  }

  // A relative path that the system would not make absolute whole: its part
  // is made absolute against the current folder, and still fits.
  std::wstring relative = L"abc";
  while (relative.size() < 40'000) relative += L"\\abc";
  std::optional<std::wstring> part = win::LongestLookedUpPart(relative);
  ASSERT_TRUE(part);
  EXPECT_LE(part->size(), kLongestWinPath);
  // An element and its separator take 4 characters here, so a cut at the last separator that fits
  // loses at most 3.
  EXPECT_GT(part->size(), kLongestWinPath - 8) << "no more than an element short";
  std::wstring current(MAX_PATH, L'\0');
  // When the buffer suffices, the call returns the length without the terminator, so this trims
  // the padding.
  current.resize(::GetCurrentDirectoryW(MAX_PATH, current.data()));
  const std::wstring before = L"\\\\?\\" + current + L"\\";
  // This has to be an ASSERT: without the prefix, the subtraction below could wrap around.
  ASSERT_TRUE(part->starts_with(before)) << win::WideToUtf8(part->substr(0, 300));
  const std::size_t kept = part->size() - before.size();
  EXPECT_EQ(part->substr(before.size()), relative.substr(0, kept));
  // With 7 characters kept, "abc\abc", index 7 is the next separator; any other character there
  // would mean an element cut in two.
  EXPECT_EQ(relative[kept], L'\\') << "whole elements only";
}

TEST(WideText, ErrorCodesByCause) {
  // The two network errors differ by cause despite their similar names: ERROR_BAD_NETPATH counts
  // as missing, ERROR_BAD_NET_NAME does not.
  const std::pair<DWORD, FailureCause> cases[] = {
      {ERROR_FILE_NOT_FOUND, FailureCause::NotExist},   {ERROR_PATH_NOT_FOUND, FailureCause::NotExist},
      {ERROR_BAD_NETPATH, FailureCause::NotExist},      {ERROR_ACCESS_DENIED, FailureCause::AccessDenied},
      {ERROR_INVALID_NAME, FailureCause::InvalidName},  {ERROR_SHARING_VIOLATION, FailureCause::Other},
      {ERROR_NOT_READY, FailureCause::Other},           {ERROR_BAD_NET_NAME, FailureCause::Other},
  };
  for (const auto& [code, cause] : cases) EXPECT_EQ(win::CauseOfError(code), cause) << code;
}

TEST(WideText, FileTimesInUnixNanoseconds) {
  constexpr std::uint64_t kEpoch = 116444736000000000ull;
  // FILETIME holds the low half first; the narrowing cast keeps just the lower 32 bits.
  auto ft = [](std::uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // One tick is 100 ns, so 17'000'000'000'000'000 ticks past the epoch give 1.7e18 ns. Tick 1
  // would be about -1.16e19 ns, below the 64-bit minimum of about -9.22e18, so results out of
  // range stop at the limits instead of wrapping.
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 0},                       // no time at all: left out of answers like the epoch
      {kEpoch, 0},
      {kEpoch + 1, 100},
      {kEpoch - 1, -100},
      {kEpoch + 17'000'000'000'000'000ull, 1'700'000'000'000'000'000},
      {1, kMin},                    // 1601: before what 64-bit nanoseconds reach
      {~0ull, kMax},
  };
  for (const auto& [ticks, ns] : cases) EXPECT_EQ(win::UnixNanoseconds(ft(ticks)), ns) << ticks;
}

}  // namespace
}  // namespace quillet::windows_testing
