// Standard output and error when they are pipes or files: the bytes go out
// exactly as given, in UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/raw_output.h"
#include "windows/windows_testing.h"

namespace quillet::windows_testing {
namespace {

// Points a standard handle at a pipe for the life of the object.
class CapturedStream {
 public:
  explicit CapturedStream(DWORD which) : which_(which), saved_(::GetStdHandle(which)) {
    ::CreatePipe(&read_, &write_, nullptr, 1 << 20);
    ::SetStdHandle(which_, write_);
  }
  ~CapturedStream() {
    ::SetStdHandle(which_, saved_);
    ::CloseHandle(read_);
    if (write_) ::CloseHandle(write_);
  }
  // Leaves the stream as `h` (no stream at all, say) until Restore().
  void Replace(HANDLE h) { ::SetStdHandle(which_, h); }
  void Restore() { ::SetStdHandle(which_, write_); }
  std::string Drain() {
    ::SetStdHandle(which_, saved_);
    ::CloseHandle(write_);
    write_ = nullptr;
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(read_, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(WindowsRawOutput, PipesGetTheBytesUnchanged) {
  const std::string line = U8(u8"Tarn serve file Z:\\caf\u00e9\\\U0001D11E.html\n") + "\xff raw\n";
  {
    CapturedStream err(STD_ERROR_HANDLE);
    platform::WriteAll(platform::OutputStream::Error, line);
    EXPECT_EQ(err.Drain(), line);
  }
  {
    CapturedStream out(STD_OUTPUT_HANDLE);
    std::string big(300000, 'x');
    platform::WriteAll(platform::OutputStream::Out, big);
    platform::WriteAll(platform::OutputStream::Out, "");
    EXPECT_EQ(out.Drain(), big);
  }
}

// A process may start with no standard output (both values stand for none):
// what is written to it then goes nowhere, neither to the error stream nor,
// once there is an output again, to that; and the error stream is written
// as ever meanwhile.
TEST(WindowsRawOutput, AMissingStreamTakesNothingAndSpoilsNothing) {
  for (HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    SCOPED_TRACE(none == nullptr ? "no handle" : "the invalid handle");
    CapturedStream err(STD_ERROR_HANDLE);
    CapturedStream out(STD_OUTPUT_HANDLE);
    out.Replace(none);
    platform::WriteAll(platform::OutputStream::Out, "nowhere to go\n");
    platform::WriteAll(platform::OutputStream::Error, "the error stream\n");
    out.Restore();
    platform::WriteAll(platform::OutputStream::Out, "back\n");
    EXPECT_EQ(out.Drain(), "back\n");
    EXPECT_EQ(err.Drain(), "the error stream\n");
  }
}

}  // namespace
}  // namespace quillet::windows_testing
