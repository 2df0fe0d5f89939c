// A fresh folder under the system's temporary folder, removed with all it
// holds at the end. Its entries are made through the wide Win32 calls directly,
// so tests of the UTF-8 side never check a conversion against itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::windows_testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder as the program sees it: UTF-8, backslashes, no trailing one.
  const std::string& path() const { return utf8_; }
  const std::wstring& wpath() const { return wide_; }

  // `name` is relative and may hold backslashes; folders on the way are made.
  void Write(std::wstring_view name, std::string_view content) const;
  void MakeFolder(std::wstring_view name) const;
  // Sets the last-write time, in 100 ns ticks since 1601.
  void SetWriteTime(std::wstring_view name, std::uint64_t ticks) const;
  // Opens an entry with the given sharing; the caller closes the handle.
  HANDLE Hold(std::wstring_view name, DWORD access, DWORD share, DWORD flags = 0) const;

 private:
  std::wstring Full(std::wstring_view name) const;
  std::wstring wide_;
  std::string utf8_;
};

// UTF-8 text from a u8 literal, for comparing with what the platform returns.
inline std::string U8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

}  // namespace quillet::windows_testing
