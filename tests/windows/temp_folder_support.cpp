/*
 * Creates a uniquely named folder, fills it through wide Win32 calls and removes it at the end.
 * The constructor sets the wide and UTF-8 forms of the path once, and the other methods build full
 * wide paths from the first. They throw on failure with the Windows error number, so a broken
 * setup stops the test instead of skewing its result. Handles are closed before returning, except
 * the one handed to the caller by Hold.
 */
#include "windows/temp_folder.h"

#include <filesystem>
#include <stdexcept>

namespace quillet::windows_testing {

namespace {

// The first call only measures. As the length is passed explicitly, no terminator is counted and n
// is exactly the size of the result.
std::string Narrow(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed, error " + std::to_string(::GetLastError()));
}

}  // namespace

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // On success the return value is the length without the terminator; if the buffer is too small
  // it is the size needed, hence the upper check.
  if (n == 0 || n > MAX_PATH) Fail("GetTempPathW");
  LARGE_INTEGER tick;
  ::QueryPerformanceCounter(&tick);
  // CreateDirectoryW fails on an existing name, so success proves the folder is new. A counter of
  // 5000 tries the suffixes 5000 to 5099 before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(base, n) + L"quillet-test-" +
                             std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(tick.QuadPart + attempt);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      wide_ = candidate;
      utf8_ = Narrow(candidate);
      return;
    }
  }
  Fail("CreateDirectoryW");
}

// Passing an error code keeps a failed removal, such as a file still held open, from throwing out
// of the destructor.
TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(wide_), ignored);
}

std::wstring TempFolder::Full(std::wstring_view name) const {
  // The prefix goes on from 260 - 12 = 248 characters, where CreateDirectoryW already stops taking
  // plain paths. Prefixed paths are not normalised, so names must use backslashes and no dot
  // segments.
  std::wstring full = wide_ + L"\\" + std::wstring(name);
  // Long names need the prefix that lifts the classic length limit.
  if (full.size() >= MAX_PATH - 12) full = L"\\\\?\\" + full;
  return full;
}

void TempFolder::MakeFolder(std::wstring_view name) const {
  std::wstring rel(name);
  // Creates each level from the top: "a\b\c" gives "a", "a\b", then the whole name once find
  // returns npos. Levels already there are accepted.
  for (std::size_t at = rel.find(L'\\'); ; at = rel.find(L'\\', at + 1)) {
    std::wstring part = Full(rel.substr(0, at));
    if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail("CreateDirectoryW");
    }
    if (at == std::wstring::npos) break;
  }
}

// An existing file is emptied first, and a short write counts as a failure.
void TempFolder::Write(std::wstring_view name, std::string_view content) const {
  if (std::size_t slash = name.rfind(L'\\'); slash != std::wstring_view::npos) MakeFolder(name.substr(0, slash));
  HANDLE h = ::CreateFileW(Full(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW");
  DWORD written = 0;
  BOOL ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(h);
  if (!ok || written != content.size()) Fail("WriteFile");
}

void TempFolder::SetWriteTime(std::wstring_view name, std::uint64_t ticks) const {
  // Backup semantics lets CreateFileW open folders too, so their times can be set as well.
  HANDLE h = ::CreateFileW(Full(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW");
  // FILETIME takes the low half first: 0x100000002 ticks become low 2, high 1.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
  if (!ok) Fail("SetFileTime");
}

// The entry must already exist.
HANDLE TempFolder::Hold(std::wstring_view name, DWORD access, DWORD share, DWORD flags) const {
  HANDLE h = ::CreateFileW(Full(name).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW");
  return h;
}

}  // namespace quillet::windows_testing
