// Test support: a folder of a test's own below the system's temp folder,
// removed with all it holds at the end. Sites, roots and scratch areas of
// every suite are made in one of these.
//
// Names below it are relative and given in UTF-8 with "/" between elements
// on every host; on Windows they may also be wide text, with "\" or "/".
// Entries are made through the host's own calls (the wide ones on Windows),
// never through the code under test, so a test of the program's handling of
// names never checks a conversion against itself.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder as the program names it: UTF-8, the host's separators, no
  // trailing one.
  const std::string& path() const { return path_; }
  // `relative` below path(), joined and written with the host's separator.
  std::string PathOf(std::string_view relative) const;

  // Failures of these throw: a test must not go on with half a fixture.
  // Folders on the way are made.
  void Write(std::string_view relative, std::string_view content) const;
  void MakeFolder(std::string_view relative) const;
  void Rename(std::string_view from, std::string_view to) const;
  void Remove(std::string_view relative) const;
  // Sets a file's or folder's modification time, in whole seconds since the
  // Unix epoch; false when the system refused.
  bool SetModified(std::string_view relative, std::int64_t seconds) const;

#ifdef _WIN32
  const std::wstring& wpath() const { return wide_; }
  void Write(std::wstring_view relative, std::string_view content) const;
  void MakeFolder(std::wstring_view relative) const;
  // Sets the last-write time, in 100 ns ticks since 1601.
  void SetWriteTime(std::wstring_view relative, std::uint64_t ticks) const;
  // Opens an entry with the given sharing; the caller closes the handle.
  HANDLE Hold(std::wstring_view relative, DWORD access, DWORD share, DWORD flags = 0) const;

 private:
  // The whole wide path of `relative`, with the prefix that lifts the
  // classic length limit when it is long.
  std::wstring Full(std::wstring_view relative) const;
  std::wstring wide_;
#endif

 private:
  std::string path_;
};

}  // namespace quillet::testing
