// Reads of open files that complete through an event loop's completion port,
// against the real Win32 calls: the bytes, where and when they are reported,
// the reads that must stay out of the port, and what a read still in flight
// may touch once its loop has ended.
#include "platform/net/file_reads_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/net/loop.h"
#include "platform/os/open_file.h"
#include "windows/windows_testing.h"

namespace quillet::windows_testing {
namespace {

using platform::OpenFile;
using platform::net::Loop;
using platform::net::ReadsThroughPort;
using platform::net::TimeLimits;

// Larger than the step a loop reads itself, and no multiple of any block.
constexpr std::size_t kSize = 3 * 128 * 1024 + 4321;

class FileReadsThroughPort : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kSize; ++i) content_ += static_cast<char>('a' + (i * 7 + i / 251) % 26);
    dir_.Write(L"large.bin", content_);
    file_ = Open("large.bin");
  }
  std::shared_ptr<const OpenFile> Open(std::string_view name) const {
    auto opened = OpenFile::Open(dir_.path() + "\\" + std::string(name));
    if (!opened.file) throw std::runtime_error("cannot open " + std::string(name));
    return opened.file;
  }

  // What `loop` reads of `file` at `offset`, through its port or off the
  // loop; either way the count is reported in a turn of `io`, never at once.
  static std::optional<std::string> Read(Loop& loop, boost::asio::io_context& io,
                                         const std::shared_ptr<const OpenFile>& file, std::size_t length,
                                         std::uint64_t offset) {
    auto into = std::make_shared<std::string>(length, '\0');
    std::optional<std::int64_t> got;
    loop.ReadFile(file, into->data(), length, offset, [into, &got](std::int64_t n) { got = n; });
    if (got) {
      ADD_FAILURE() << "reported before the loop's next turn";
      return std::nullopt;
    }
    io.restart();
    auto work = boost::asio::make_work_guard(io);
    for (int i = 0; i < 1000 && !got; ++i) io.run_one_for(std::chrono::milliseconds(10));
    if (!got) return std::nullopt;
    if (*got < 0) return "failed";
    return into->substr(0, static_cast<std::size_t>(*got));
  }

  TempFolder dir_;
  std::string content_;
  std::shared_ptr<const OpenFile> file_;
};

TEST_F(FileReadsThroughPort, TheBytesAskedForWhereverTheyLie) {
  boost::asio::io_context io(1);
  Loop loop(io, TimeLimits{}, false, [](std::string_view) {});
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::size_t length;
  };
  const Case cases[] = {
      {"the start", 0, 128 * 1024},
      {"a step in the middle, unaligned", 128 * 1024 + 17, 128 * 1024},
      {"one byte", 200'000, 1},
      {"short at the end", kSize - 100, 128 * 1024},
      {"at the end", kSize, 4096},
      {"past the end", kSize + 1'000'000, 4096},
  };
  for (const Case& c : cases) {
    const std::uint64_t from = std::min<std::uint64_t>(c.offset, kSize);
    EXPECT_EQ(Read(loop, io, file_, c.length, c.offset), content_.substr(from, c.length)) << c.what;
  }
  EXPECT_NE(file_->Port(), 0u) << "the reads went through the loop's port";
}

TEST_F(FileReadsThroughPort, OffsetsPastFourGigabytes) {
  constexpr std::uint64_t kFar = (5ull << 30) + 3;
  ASSERT_TRUE(WriteSparseFileEndingWith(dir_.wpath() + L"\\huge.bin", kFar, "far"));

  boost::asio::io_context io(1);
  Loop loop(io, TimeLimits{}, false, [](std::string_view) {});
  EXPECT_EQ(Read(loop, io, Open("huge.bin"), 8, kFar - 1), std::string("\0far", 4));
}

// Reads the loop waits for (the first step, a sniff of the start) and reads
// through its port, mixed on one handle: each gets its own bytes, and only
// the port's come out of the port.
TEST_F(FileReadsThroughPort, ReadsTheLoopWaitsForAndPortReadsMixed) {
  boost::asio::io_context io(1);
  Loop loop(io, TimeLimits{}, false, [](std::string_view) {});
  char buf[4096];
  ASSERT_EQ(file_->ReadAt(buf, 512, 0), 512);
  ASSERT_EQ(file_->ReadCached(buf, sizeof buf, 0), static_cast<std::int64_t>(sizeof buf));
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(i) * 15013;
    ASSERT_EQ(Read(loop, io, file_, 128 * 1024, at), content_.substr(at, 128 * 1024)) << i;
    ASSERT_EQ(file_->ReadAt(buf, sizeof buf, at + 7), static_cast<std::int64_t>(sizeof buf));
    EXPECT_EQ(std::string(buf, sizeof buf), content_.substr(at + 7, sizeof buf)) << i;
  }
  ASSERT_NE(file_->Port(), 0u);
  io.restart();
  EXPECT_EQ(io.poll(), 0u) << "completions of reads no loop started";
}

TEST_F(FileReadsThroughPort, AFileTiedToAnotherLoopsPortIsStillRead) {
  boost::asio::io_context first(1), second(1);
  Loop one(first, TimeLimits{}, false, [](std::string_view) {});
  Loop other(second, TimeLimits{}, false, [](std::string_view) {});
  ASSERT_EQ(Read(one, first, file_, 100, 0), content_.substr(0, 100));
  const std::uint64_t tied = file_->Port();
  ASSERT_NE(tied, 0u);
  EXPECT_FALSE(ReadsThroughPort(second, platform::net::NewPortName(), *file_))
      << "a handle is tied to one port";
  // Off the loop, then.
  EXPECT_EQ(Read(other, second, file_, 128 * 1024, 128 * 1024), content_.substr(128 * 1024, 128 * 1024));
  EXPECT_EQ(file_->Port(), tied);
}

// A loop made where an ended one was (its io_context may take the same
// place) has a port of its own, which the file is not tied to.
TEST_F(FileReadsThroughPort, AFileOutlivingTheLoopThatTiedItIsReadByTheNext) {
  for (int i = 0; i < 3; ++i) {
    auto io = std::make_unique<boost::asio::io_context>(1);
    Loop loop(*io, TimeLimits{}, false, [](std::string_view) {});
    EXPECT_EQ(Read(loop, *io, file_, 1000, 5000), content_.substr(5000, 1000)) << "loop " << i;
  }
}

// What a read reports into belongs to its report, which holds it (as a
// connection's holds the connection, and so its read buffer): a loop that
// has ended drops the report unrun, and only once the read is done with it.
TEST_F(FileReadsThroughPort, AReadInFlightWhenItsLoopEndsTouchesNothingFreed) {
  for (const bool runAfter : {true, false}) {
    auto io = std::make_unique<boost::asio::io_context>(1);
    std::weak_ptr<std::string> buffer;
    bool reported = false;
    auto file = Open("large.bin");
    {
      Loop loop(*io, TimeLimits{}, false, [](std::string_view) {});
      auto into = std::make_shared<std::string>(128 * 1024, '\0');
      buffer = into;
      char* at = into->data();
      const std::size_t length = into->size();
      loop.ReadFile(file, at, length, 0,
                    [into = std::move(into), &reported](std::int64_t) { reported = true; });
    }
    ASSERT_NE(file->Port(), 0u) << "read through the loop's port";
    EXPECT_FALSE(buffer.expired()) << "held past its loop while the read may still write into it";
    if (runAfter) io->run();
    io.reset();
    EXPECT_FALSE(reported) << (runAfter ? "run after the loop" : "never run");
    EXPECT_TRUE(buffer.expired()) << (runAfter ? "run after the loop" : "never run");
  }
}

}  // namespace
}  // namespace quillet::windows_testing
