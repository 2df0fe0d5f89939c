#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"
#include "platform/os/path_rules.h"
#include "platform/os/wide_text_windows.h"

namespace platform {

namespace {

using windows::CauseOfError;
using windows::kLongestWinPath;
using windows::LongestLookedUpPart;
using windows::ToWinPath;
using windows::UnixNanoseconds;

std::uint64_t Join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

FileStatus StatusOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus s;
  s.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  s.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  s.modifiedNs = UnixNanoseconds(info.ftLastWriteTime);
  s.changedNs = s.modifiedNs;  // Win32 keeps no status change time
  s.device = info.dwVolumeSerialNumber;
  s.inode = Join(info.nFileIndexHigh, info.nFileIndexLow);
  return s;
}

FileStatus StatusOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return FileStatus{CauseOfError(::GetLastError())};
  return StatusOf(info);
}

// Opens for reading, any sharing allowed so that a file being replaced or
// written by someone else can still be served. Folders need the backup flag.
HANDLE OpenForReading(const std::wstring& path, DWORD access, DWORD flags = 0) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// What a read that the caller waits for waits on: an event of the calling
// thread's, made on its first such read and kept for its life, so that a
// read costs no call beyond the read itself. Several threads may read one
// handle at once; each waits for its own read only.
HANDLE ThreadsReadEvent() {
  struct Event {
    HANDLE handle = nullptr;
    ~Event() {
      if (handle != nullptr) ::CloseHandle(handle);
    }
  };
  thread_local Event event;
  if (event.handle == nullptr) event.handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event.handle;
}

// The count a failed read stands for: 0 at or past the file's end.
std::int64_t FailedRead(DWORD error) { return error == ERROR_HANDLE_EOF ? 0 : -1; }

// What an event loop reads of an open file itself, as one step of a
// response (OutgoingResponse::kReadStep): a response that fits in it (a
// small file, a range, a few small ranges) goes out in the turn that asked
// for it. Only a larger one pays for reads through the loop's port (the
// handle tied to the port once, then a completion to pick up per step), over
// enough bytes that they are a small part of its cost.
constexpr std::uint64_t kReadByCaller = 128 * 1024;

// The status of a path short enough for the calls.
FileStatus StatusOfWinPath(const std::wstring& wide) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return FileStatus{CauseOfError(::GetLastError())};
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    FileStatus s;
    s.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
    s.modifiedNs = UnixNanoseconds(data.ftLastWriteTime);
    s.changedNs = s.modifiedNs;
    return s;
  }
  // A link or junction: report what it leads to, as opening it would.
  HANDLE h = OpenForReading(wide, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return FileStatus{CauseOfError(::GetLastError())};
  FileStatus s = StatusOfHandle(h);
  ::CloseHandle(h);
  return s;
}

// The cause for a path too long for the calls, which is never handed to them.
// A leading part that is missing, or is no folder, leaves the whole path
// nothing to name, as a lookup of a shorter path would find: the longest part
// the calls can look up is asked about. Anything else gets the system's own
// answer to a path too long for it.
FailureCause CauseForTooLong(std::wstring_view wide) {
  if (std::optional<std::wstring> part = LongestLookedUpPart(wide)) {
    const FileStatus leading = StatusOfWinPath(*part);
    if (leading.cause == FailureCause::NotExist || (leading.ok() && !leading.isDir)) return FailureCause::NotExist;
  }
  return CauseOfError(ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace

FileStatus QueryStatus(std::string_view path) {
  std::optional<std::wstring> wide = ToWinPath(path);
  if (!wide) return FileStatus{FailureCause::InvalidName};
  if (wide->size() > kLongestWinPath) return FileStatus{CauseForTooLong(*wide)};
  return StatusOfWinPath(*wide);
}

bool FolderLacks(std::string_view folder, std::string_view name) {
  std::optional<std::wstring> wide = ToWinPath(folder);
  if (!wide || wide->size() > kLongestWinPath) return false;
  // Win32 looks a name up by its whole path only. The folder is held open
  // while the name is asked about, and the path must still lead to that same
  // folder afterwards.
  HANDLE held = OpenForReading(*wide, FILE_READ_ATTRIBUTES);
  if (held == INVALID_HANDLE_VALUE) return false;
  const FileStatus before = StatusOfHandle(held);
  bool lacks = before.ok() && before.isDir &&
               QueryStatus(HostPathRules().joinViews({folder, name})).cause == FailureCause::NotExist;
  if (lacks) {
    HANDLE again = OpenForReading(*wide, FILE_READ_ATTRIBUTES);
    const FileStatus after = again == INVALID_HANDLE_VALUE ? FileStatus{FailureCause::Other} : StatusOfHandle(again);
    if (again != INVALID_HANDLE_VALUE) ::CloseHandle(again);
    lacks = after.ok() && after.device == before.device && after.inode == before.inode;
  }
  ::CloseHandle(held);
  return lacks;
}

OpenFile::Result OpenFile::Open(std::string_view path) {
  std::optional<std::wstring> wide = ToWinPath(path);
  if (!wide) return {nullptr, FailureCause::InvalidName};
  if (wide->size() > kLongestWinPath) return {nullptr, CauseForTooLong(*wide)};
  // Overlapped, so that an event loop can read it without waiting.
  HANDLE h = OpenForReading(*wide, GENERIC_READ, FILE_FLAG_OVERLAPPED);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, CauseOfError(::GetLastError())};
  // Names such as "con" or "com1" open devices in every folder; reading one
  // could wait forever on a console or a port. Only disk files and folders
  // are served.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return {nullptr, FailureCause::InvalidName};
  }
  return {std::shared_ptr<OpenFile>(new OpenFile(h)), FailureCause::None};
}

OpenFile::~OpenFile() { ::CloseHandle(handle_); }

FileStatus OpenFile::Status() const { return StatusOfHandle(handle_); }

std::int64_t OpenFile::ReadAt(char* buf, std::size_t n, std::uint64_t offset) const {
  // The offset travels in the OVERLAPPED record, so concurrent readers of one
  // handle never depend on its file pointer. The event's low bit keeps the
  // completion out of the port an event loop may have tied the handle to,
  // which would take the record for one of its own operations.
  HANDLE event = ThreadsReadEvent();
  if (event == nullptr) return -1;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  at.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
  if (!::ReadFile(handle_, buf, want, nullptr, &at)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return FailedRead(error);
  }
  // A read of what is in the system's cache has completed already, and this
  // asks nothing of the system; one that went to the disk is waited for.
  DWORD got = 0;
  if (!::GetOverlappedResult(handle_, &at, &got, TRUE)) return FailedRead(::GetLastError());
  return got;
}

std::int64_t OpenFile::ReadCached(char* buf, std::size_t n, std::uint64_t offset) const {
  std::uint64_t before = readByCaller_.load(std::memory_order_relaxed);
  do {
    if (n > kReadByCaller - before) return kWouldWait;
  } while (!readByCaller_.compare_exchange_weak(before, before + n, std::memory_order_relaxed));
  return ReadAt(buf, n, offset);
}

std::uint64_t OpenFile::RecordPort(std::uint64_t port) const {
  std::uint64_t recorded = 0;
  return port_.compare_exchange_strong(recorded, port, std::memory_order_acq_rel) ? port : recorded;
}

bool OpenFile::ReadDir(std::vector<DirEntry>& out) const {
  // A listing position belongs to a handle; a handle of its own lets several
  // requests list one open folder at once, each from the start. Listing by
  // handle rather than by name also lists the very folder that was opened.
  HANDLE own = ::ReOpenFile(handle_, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
  if (own == INVALID_HANDLE_VALUE) return false;
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));  // entries are 8-byte aligned
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  while (::GetFileInformationByHandleEx(own, FileFullDirectoryInfo, buffer.data(), bytes)) {
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // Like a symbolic link elsewhere, a link or junction to a folder does
        // not count as a folder itself.
        DWORD attrs = e->FileAttributes;
        bool isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        out.push_back(DirEntry{windows::WideToUtf8(name), isDir});
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  bool ok = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::CloseHandle(own);
  return ok;
}

}  // namespace platform
