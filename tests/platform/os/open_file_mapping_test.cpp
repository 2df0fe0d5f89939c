// Mapped file bytes stand in for reads when an answer is written: they must
// be the file as it now is, and a file that shrinks under them must make the
// write fail, never stop the process.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os/open_file.h"

namespace platform {
namespace {

class MappedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quillet-mapped-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  void Write(const std::string& bytes) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // What a system call reads from `bytes`: written through a pipe and read
  // back, as a socket write would take them.
  static std::string ThroughPipe(std::string_view bytes, ssize_t* wrote) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    *wrote = ::write(p[1], bytes.data(), bytes.size());
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    return out;
  }

  std::string path_;
};

TEST_F(MappedFile, ShowsTheFileAsItNowIs) {
  Write(std::string(3000, 'a'));
  auto opened = OpenFile::Open(path_);
  ASSERT_TRUE(opened.file);
  std::string_view first = opened.file->Mapped(100, 50, 3000);
  ASSERT_EQ(first.size(), 50u);
  ssize_t wrote = 0;
  EXPECT_EQ(ThroughPipe(first, &wrote), std::string(50, 'a'));

  // Rewritten in place, same size: the same open file gives the new bytes.
  int fd = ::open(path_.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, std::string(3000, 'b').data(), 3000, 0), 3000);
  ::close(fd);
  EXPECT_EQ(ThroughPipe(opened.file->Mapped(100, 50, 3000), &wrote), std::string(50, 'b'));
}

// A send may still point into bytes handed out for an earlier request when a
// later request of the same open file asks for more: what was handed out must
// stay where it is.
TEST_F(MappedFile, BytesHandedOutStayWhereTheyAre) {
  const std::uint64_t size = 3u << 20;
  std::string content(size, 'p');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('A' + i / 4096 % 26);
  Write(content);
  auto opened = OpenFile::Open(path_);
  ASSERT_TRUE(opened.file);
  std::string_view early = opened.file->Mapped(0, 200'000, size);
  ASSERT_EQ(early.size(), 200'000u);
  // Larger ranges afterwards, within the mapped start and past it.
  std::string_view later = opened.file->Mapped(900'000, 100'000, size);
  ASSERT_EQ(later.size(), 100'000u);
  EXPECT_TRUE(opened.file->Mapped(2u << 20, 10, size).empty());
  EXPECT_EQ(early.data(), opened.file->Mapped(0, 1, size).data());
  ssize_t wrote = 0;
  EXPECT_EQ(ThroughPipe(early, &wrote), content.substr(0, 200'000));
  EXPECT_EQ(ThroughPipe(later, &wrote), content.substr(900'000, 100'000));
}

TEST_F(MappedFile, AFileThatShrankMakesTheWriteFailNotTheProcess) {
  Write(std::string(64 * 1024, 'x'));
  auto opened = OpenFile::Open(path_);
  ASSERT_TRUE(opened.file);
  std::string_view bytes = opened.file->Mapped(0, 64 * 1024, 64 * 1024);
  ASSERT_EQ(bytes.size(), 64u * 1024);
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  ssize_t wrote = 0;
  std::string got = ThroughPipe(bytes, &wrote);
  EXPECT_TRUE(wrote < 0 ? errno == EFAULT : wrote < 64 * 1024) << wrote;
}

TEST_F(MappedFile, OnlyTheFilesStartIsMapped) {
  Write(std::string(100, 'z'));
  auto opened = OpenFile::Open(path_);
  ASSERT_TRUE(opened.file);
  EXPECT_TRUE(opened.file->Mapped(2u << 20, 10, 100).empty());
  EXPECT_TRUE(opened.file->Mapped(0, 0, 100).empty());
  EXPECT_TRUE(opened.file->Mapped(90, 11, 100).empty());  // past the file's end
  EXPECT_EQ(opened.file->Mapped(90, 10, 100).size(), 10u);
  EXPECT_TRUE(opened.file->Mapped(~std::uint64_t{0} - 4, 10, 100).empty());  // no wrap past the end
}

}  // namespace
}  // namespace platform
#endif
