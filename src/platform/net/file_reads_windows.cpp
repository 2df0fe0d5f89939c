#include "platform/net/file_reads_windows.h"

#include <windows.h>

#include <atomic>

#include <boost/asio/error.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/windows/random_access_handle.hpp>

namespace platform::net {

namespace {

// Recorded for a file whose handle the system would not tie to a port.
constexpr std::uint64_t kNoPort = ~std::uint64_t{0};

// A handle is tied to a port through the file it is open on: a copy of it,
// tied and then closed, leaves the file's own handle tied. Asio ties a handle
// it is handed, and closes it when done with it, while the open file keeps
// its own to the end.
bool TieToPort(boost::asio::io_context& io, HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
  boost::asio::windows::random_access_handle tying(io);
  boost::system::error_code failed;
  tying.assign(copy, failed);
  if (failed) {
    ::CloseHandle(copy);
    return false;
  }
  return true;
}

bool EndOfFile(const boost::system::error_code& ec) {
  return ec.value() == ERROR_HANDLE_EOF && ec.category() == boost::asio::error::get_system_category();
}

}  // namespace

std::uint64_t NewPortName() {
  static std::atomic<std::uint64_t> named{0};
  return named.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool ReadsThroughPort(boost::asio::io_context& io, std::uint64_t port, const OpenFile& file) {
  std::uint64_t tied = file.Port();
  if (tied == 0) tied = file.RecordPort(TieToPort(io, file.handle()) ? port : kNoPort);
  return tied == port;
}

void ReadThroughPort(boost::asio::io_context& io, std::shared_ptr<const OpenFile> file, char* into,
                     std::size_t length, std::uint64_t offset, std::function<void(std::int64_t)> then) {
  HANDLE handle = file->handle();
  // The operation, with the record the system completes, belongs to asio
  // until the port reports it; it holds the file open until then.
  auto report = [file = std::move(file), then = std::move(then)](const boost::system::error_code& ec,
                                                                  std::size_t got) {
    then(!ec ? static_cast<std::int64_t>(got) : EndOfFile(ec) ? 0 : -1);
  };
  boost::asio::windows::overlapped_ptr read(io, std::move(report));
  OVERLAPPED* at = read.get();
  at->Offset = static_cast<DWORD>(offset);
  at->OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  // Done at once (what the system has cached) or later, the completion comes
  // through the port either way.
  if (!::ReadFile(handle, into, want, nullptr, at)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
      const boost::system::error_code failed(static_cast<int>(error), boost::asio::error::get_system_category());
      read.complete(failed, 0);
      return;
    }
  }
  read.release();
}

}  // namespace platform::net
