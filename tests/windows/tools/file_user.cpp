// Plays the user's editor on one served file, for scripts/test-windows.sh:
//   file_user exclusive <path>          opens it with no sharing at all
//   file_user replace <path> <content>  writes a file beside it and moves it over
//   file_user delete <path>             deletes it
// Says what it did and ends with 0, or names the Windows error and ends with 1.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

int Done(const char* what, const std::wstring& path) {
  std::printf("%s %s\n", what, Utf8(path).c_str());
  return 0;
}

int Failed(const char* what, const std::wstring& path, DWORD error) {
  std::printf("%s %s failed: Windows error %lu\n", what, Utf8(path).c_str(), error);
  return 1;
}

// An editor that locks the file while it works on it: a handle that the
// server still holds, under any sharing, makes this fail with error 32.
int Exclusive(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed("open alone", path, ::GetLastError());
  ::CloseHandle(h);
  return Done("opened alone and closed", path);
}

// The usual safe save: the new content goes to a file of its own, which then
// takes the old one's name in one step.
int Replace(const std::wstring& path, const std::wstring& content) {
  const std::wstring temp = path + L".file_user.tmp";
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed("create", temp, ::GetLastError());
  const std::string bytes = Utf8(content);
  DWORD written = 0;
  const BOOL wrote = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const DWORD writeError = ::GetLastError();
  ::CloseHandle(h);
  if (!wrote || written != bytes.size()) {
    ::DeleteFileW(temp.c_str());
    return Failed("write", temp, wrote ? ERROR_WRITE_FAULT : writeError);
  }
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Failed("replace", path, error);
  }
  return Done("replaced", path);
}

// DeleteFileW succeeds on a file that another handle opened with delete
// sharing, yet the file then stays until that handle is closed: only a name
// that is gone counts as deleted.
int Delete(const std::wstring& path) {
  if (!::DeleteFileW(path.c_str())) return Failed("delete", path, ::GetLastError());
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::printf("deleted %s, yet it is still there\n", Utf8(path).c_str());
    return 1;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) {
    std::printf("deleted %s, yet it is still there (looking at it gives Windows error %lu)\n",
                Utf8(path).c_str(), error);
    return 1;
  }
  return Done("deleted", path);
}

int Usage() {
  std::fputs("usage: file_user exclusive <path> | replace <path> <content> | delete <path>\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  const std::wstring_view command = argv[1];
  const std::wstring path = argv[2];
  if (command == L"exclusive" && argc == 3) return Exclusive(path);
  if (command == L"replace" && argc == 4) return Replace(path, argv[3]);
  if (command == L"delete" && argc == 3) return Delete(path);
  return Usage();
}
