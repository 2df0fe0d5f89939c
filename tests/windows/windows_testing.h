// What the Windows tests share: the temp folder every suite makes its
// entries in, and UTF-8 text written as u8 literals.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace quillet::windows_testing {

using quillet::testing::TempFolder;

// UTF-8 text from a u8 literal, for comparing with what the platform returns.
inline std::string U8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// A sparse file at `path` whose only bytes, `tail`, begin at `offset`: a
// file past 4 GiB without writing gigabytes. False where it cannot be made.
inline bool WriteSparseFileEndingWith(const std::wstring& path, std::uint64_t offset, std::string_view tail) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  const bool ok = ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                  ::WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
                  written == tail.size();
  ::CloseHandle(h);
  return ok;
}

}  // namespace quillet::windows_testing
