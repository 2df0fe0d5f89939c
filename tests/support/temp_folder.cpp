/*
 * Makes a uniquely named folder below the system's temp folder, turns relative names into paths
 * inside it, changes entries there, and deletes the whole tree when the object goes. One of two
 * implementations is built, chosen by _WIN32. On Windows the narrow calls that change entries
 * widen their names and work on a path from Full; on POSIX the paths come from PathOf. Fail reads
 * the system's last error, so whatever runs between a failing call and Fail must leave that value
 * alone or put it back.
 */
#include "support/temp_folder.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <algorithm>
#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace quillet::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

[[noreturn]] void Fail(const char* what, std::wstring_view name) {
  // Taken first, because building the strings below may itself change the thread's last error.
  const DWORD error = ::GetLastError();
  std::string shown;
  for (wchar_t c : name) shown += c < 0x80 ? static_cast<char>(c) : '?';
  throw std::runtime_error(std::string(what) + " failed for " + shown + ", error " + std::to_string(error));
}

std::string Narrow(std::wstring_view w) {
  // This call only measures; the second one fills the buffer. An empty view gives n = 0 and so an
  // empty string.
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A UTF-8 relative name as the wide one the system calls take.
std::wstring Widen(std::string_view s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the buffer size needed, not a length written, so base would hold no
  // usable path.
  if (n == 0 || n > MAX_PATH) Fail("GetTempPathW", L"");
  LARGE_INTEGER tick;
  ::QueryPerformanceCounter(&tick);
  // CreateDirectoryW fails on a name that exists, so success proves the folder is new and this
  // object's to delete. Each retry adds one to the tick count: from tick 500 the names end in 500,
  // 501 and so on up to 599.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(base, n) + L"quillet-test-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(tick.QuadPart + attempt);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      wide_ = candidate;
      path_ = Narrow(candidate);
      return;
    }
  }
  Fail("CreateDirectoryW", std::wstring(base, n) + L"quillet-test-*");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload stores a failed removal in `ignored` rather than throwing it, which
  // from a destructor would end the program.
  fs::remove_all(fs::path(wide_), ignored);
}

std::wstring TempFolder::Full(std::wstring_view relative) const {
  std::wstring full = wide_ + L"\\" + std::wstring(relative);
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  // MAX_PATH is 260, so paths of 248 characters and more get the prefix; from that length
  // CreateDirectoryW refuses plain paths. Windows does not turn "/" into "\" in a prefixed path,
  // so the loop above has to come first.
  if (full.size() >= MAX_PATH - 12) full = L"\\\\?\\" + full;
  return full;
}

std::string TempFolder::PathOf(std::string_view relative) const {
  std::string full = path_ + "\\";
  for (char c : relative) full += c == '/' ? '\\' : c;
  return full;
}

void TempFolder::MakeFolder(std::wstring_view relative) const {
  std::wstring rel(relative);
  for (wchar_t& c : rel) {
    if (c == L'/') c = L'\\';
  }
  // Makes one level after the other from the top: a\b\c gives a, then a\b, then a\b\c. In the last
  // round `at` is npos, for which substr takes the whole name. A level that already exists is
  // passed over, so calls can be repeated.
  for (std::size_t at = rel.find(L'\\');; at = rel.find(L'\\', at + 1)) {
    const std::wstring part = Full(rel.substr(0, at));
    if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail("CreateDirectoryW", part);
    }
    if (at == std::wstring::npos) break;
  }
}

void TempFolder::Write(std::wstring_view relative, std::string_view content) const {
  const std::size_t slash = relative.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) MakeFolder(relative.substr(0, slash));
  const std::wstring full = Full(relative);
  HANDLE h = ::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW", full);
  // In pieces: one call takes at most 4 GiB less a byte.
  bool ok = true;
  // A piece is at most 1 GiB. A short write counts as a failure and ends the loop; empty content
  // skips it and leaves an empty file.
  for (std::size_t at = 0; ok && at < content.size();) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - at, 1u << 30));
    DWORD written = 0;
    ok = ::WriteFile(h, content.data() + at, piece, &written, nullptr) && written == piece;
    at += written;
  }
  // CloseHandle may overwrite the last error, so it is carried across that call.
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error);  // what Fail reports
  if (!ok) Fail("WriteFile", full);
}

void TempFolder::SetWriteTime(std::wstring_view relative, std::uint64_t ticks) const {
  // Asked to open it as a folder, the call opens folders as well as files.
  const std::wstring full = Full(relative);
  HANDLE h = ::CreateFileW(full.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW", full);
  // FILETIME holds the 64-bit tick count as two halves, the low 32 bits first. The null arguments
  // below leave the creation and access times as they are.
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const BOOL ok = ::SetFileTime(h, nullptr, nullptr, &time);
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error);
  if (!ok) Fail("SetFileTime", full);
}

HANDLE TempFolder::Hold(std::wstring_view relative, DWORD access, DWORD share, DWORD flags) const {
  const std::wstring full = Full(relative);
  // OPEN_EXISTING never creates, so the entry has to be made beforehand;
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
  HANDLE h = ::CreateFileW(full.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW", full);
  return h;
}

void TempFolder::Write(std::string_view relative, std::string_view content) const {
  // The widened name is a temporary that lives until the wide overload returns, so the view on it
  // stays valid.
  Write(std::wstring_view(Widen(relative)), content);
}

void TempFolder::MakeFolder(std::string_view relative) const { MakeFolder(std::wstring_view(Widen(relative))); }

void TempFolder::Rename(std::string_view from, std::string_view to) const {
  const std::wstring source = Full(Widen(from));
  if (!::MoveFileExW(source.c_str(), Full(Widen(to)).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Fail("MoveFileExW", source);
  }
}

void TempFolder::Remove(std::string_view relative) const {
  const std::wstring full = Full(Widen(relative));
  // DeleteFileW refuses folders, so RemoveDirectoryW gets the second try; it takes only empty
  // ones.
  if (!::DeleteFileW(full.c_str()) && !::RemoveDirectoryW(full.c_str())) Fail("DeleteFileW", full);
}

bool TempFolder::SetModified(std::string_view relative, std::int64_t seconds) const {
  try {
    // From 1601 to 1970 there are 11644473600 seconds of 10000000 ticks each, so second 0 becomes
    // 116444736000000000. Negative seconds work through unsigned wrap-around: -1 gives 11644473599
    // before the multiplication.
    SetWriteTime(Widen(relative), (static_cast<std::uint64_t>(seconds) + 11644473600ull) * 10000000ull);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

#else  // POSIX

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " failed for " + path + ": " + std::strerror(errno));
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "quillet-test-XXXXXX").string();
  // mkdtemp replaces the X's in place as it makes the folder, so afterwards pattern holds the real
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::PathOf(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void TempFolder::MakeFolder(std::string_view relative) const {
  std::error_code ec;
  fs::create_directories(PathOf(relative), ec);
  if (ec) throw std::runtime_error("making the folder " + PathOf(relative) + " failed: " + ec.message());
}

void TempFolder::Write(std::string_view relative, std::string_view content) const {
  const std::size_t slash = relative.rfind('/');
  if (slash != std::string_view::npos) MakeFolder(relative.substr(0, slash));
  const std::string full = PathOf(relative);
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open", full);
  for (std::size_t at = 0; at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    // A signal that arrives before anything was written is no failure; the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, which Fail is about to read.
      const int error = errno;
      ::close(fd);
      errno = error;
      Fail("write", full);
    }
    // write may take fewer bytes than asked; the next round goes on behind them.
    at += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) Fail("close", full);
}

void TempFolder::Rename(std::string_view from, std::string_view to) const {
  if (std::rename(PathOf(from).c_str(), PathOf(to).c_str()) != 0) Fail("rename", PathOf(from));
}

void TempFolder::Remove(std::string_view relative) const {
  // On POSIX this one call takes files and empty folders alike.
  if (std::remove(PathOf(relative).c_str()) != 0) Fail("remove", PathOf(relative));
}

bool TempFolder::SetModified(std::string_view relative, std::int64_t seconds) const {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  // utimensat takes the access time first and the modification time second; both get the same
  // whole second.
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, PathOf(relative).c_str(), times, 0) == 0;
}

#endif

}  // namespace quillet::testing
