#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/os/raw_output.h"
#include "platform/os/wide_text_windows.h"

namespace platform {

namespace {

// Consoles since Windows 8 take writes of any size; the cap only keeps the
// count within a DWORD, so a batch of log lines goes out in one call and lines
// written by other threads cannot land inside it.
constexpr std::size_t kConsoleChunk = 1 << 24;

void WriteConsoleText(HANDLE h, std::string_view bytes) {
  // A console shows UTF-16; handing it UTF-8 bytes would run them through the
  // console's code page and garble every non-ASCII character.
  std::wstring text = windows::Utf8ToWideLossy(bytes);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t n = std::min(kConsoleChunk, text.size() - at);
    // Never split a surrogate pair between two writes.
    if (at + n < text.size() && IS_HIGH_SURROGATE(text[at + n - 1])) --n;
    DWORD written = 0;
    if (!::WriteConsoleW(h, text.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
    at += written;
  }
}

void WriteBytes(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(h, p, want, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace

void WriteAll(OutputStream stream, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(stream == OutputStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    WriteConsoleText(h, bytes);
  } else {
    // A file or a pipe gets the bytes as they are: UTF-8.
    WriteBytes(h, bytes);
  }
}

}  // namespace platform
