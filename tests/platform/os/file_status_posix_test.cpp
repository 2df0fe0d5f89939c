// Status queries and opening by a path that is not NUL-terminated where the
// view ends, for paths of every length around the point where the copy that
// the system call needs moves from the stack to the heap and past the
// longest path the system takes in one call; opening at the descriptor
// limit.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

class LongPaths : public ::testing::Test {
 protected:
  // Makes a file whose whole path is `length` bytes long, below folders of at
  // most 200-byte names, and holds `size` bytes. Each folder is made from
  // the one before: a path past the system's limit cannot be made whole.
  std::string FileOfPathLength(std::size_t length, std::size_t size) {
    std::string path = folder_.PathOf(std::to_string(length));
    int dir = Below(AT_FDCWD, path);
    while (length - path.size() > 201) {
      const std::string name(200, 'd');
      path += "/" + name;
      dir = Below(dir, name);
    }
    const std::string name(length - path.size() - 1, 'f');
    path += "/" + name;
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, std::string(size, 'x').data(), size), static_cast<ssize_t>(size));
    ::close(fd);
    ::close(dir);
    return path;
  }

  const quillet::testing::TempFolder& folder() const { return folder_; }

 private:
  // Makes the folder `name` in `dir` (closed after) and opens it.
  static int Below(int dir, const std::string& name) {
    EXPECT_EQ(::mkdirat(dir, name.c_str(), 0700), 0) << name;
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(next, 0) << name;
    if (dir != AT_FDCWD) ::close(dir);
    return next;
  }

  quillet::testing::TempFolder folder_;
};

TEST_F(LongPaths, AreAskedAboutAsTheViewEndsNotWhereTheBufferDoes) {
  // Around the copy's move from the stack to the heap, and around the
  // longest path the system takes in one call.
  for (std::size_t length : {100u, 1022u, 1023u, 1024u, 1025u, 3000u, 4094u, 4095u, 4096u, 4097u, 20000u}) {
    const std::string path = FileOfPathLength(length, length % 97);
    ASSERT_EQ(path.size(), length);
    // The bytes after the view would name a missing file below this one.
    const std::string buffer = path + "/below";
    const std::string_view view(buffer.data(), path.size());

    FileStatus status = QueryStatus(view);
    ASSERT_TRUE(status.ok()) << length;
    EXPECT_FALSE(status.isDir);
    EXPECT_EQ(status.size, length % 97);

    OpenFile::Result opened = OpenFile::Open(view);
    ASSERT_NE(opened.file, nullptr) << length;
    EXPECT_EQ(opened.file->Status().size, length % 97);

    EXPECT_EQ(QueryStatus(buffer).cause, FailureCause::NotExist) << length;
    EXPECT_EQ(OpenFile::Open(buffer).cause, FailureCause::NotExist) << length;
    const std::string folder = path.substr(0, path.rfind('/'));
    EXPECT_TRUE(FolderLacks(folder, "absent")) << length;
    EXPECT_FALSE(FolderLacks(folder, path.substr(path.rfind('/') + 1))) << length;
  }
}

// Past the longest path the system takes in one call, a path is looked up a
// piece at a time; every answer is the one the system gives a path of its
// kind that it takes whole.
TEST_F(LongPaths, PastTheSystemsLimitAnswerAsTheirShortKindDoes) {
  folder().Write("file", "f");
  ASSERT_EQ(::symlink(".", folder().PathOf("here").c_str()), 0);
  const std::string base = folder().path();
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
  };
  struct Case {
    const char* what;
    std::string path;
    FailureCause cause;
  };
  const std::vector<Case> cases = {
      {"nothing there from the first name on", base + repeat("/x", 100000), FailureCause::NotExist},
      {"names below a file", base + "/file" + repeat("/x", 100000), FailureCause::NotExist},
      {"a folder that exists, named through many slashes", base + repeat("/", 10000) + "file",
       FailureCause::None},
      {"one name longer than the limit", base + "/" + std::string(100000, 'n'), FailureCause::InvalidName},
      {"a loop followed more often than the system does", base + repeat("/here", 2000) + "/file",
       FailureCause::Other},
      {"a path of slashes only", repeat("/", 100000), FailureCause::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryStatus(c.path).cause, c.cause) << c.what;
    EXPECT_EQ(OpenFile::Open(c.path).cause, c.cause) << c.what;
  }
}

// Each test runs in a process of its own, so the lowered limit and the full
// table end with it; they are put back all the same.
class FullTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was_), 0);
    rlimit low = was_;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  void TearDown() override {
    Empty();
    ::setrlimit(RLIMIT_NOFILE, &was_);
  }

  // Takes every descriptor left.
  void Fill() {
    for (;;) {
      const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    ASSERT_FALSE(taken_.empty());
  }
  void Empty() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
  }

  std::string MakeFile(const char* name) {
    const std::string path = folder_.PathOf(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) std::fclose(f);
    return path;
  }

  quillet::testing::TempFolder folder_;

 private:
  rlimit was_{};
  std::vector<int> taken_;
};

// A client whose connection took the last descriptor still gets its file: the
// process holds one in reserve, gives it up for the file, and takes it again
// once there is room.
TEST_F(FullTable, AFileIsOpenedInTheReservesPlaceAndTheReserveIsTakenAgain) {
  const std::string a = MakeFile("a"), b = MakeFile("b"), c = MakeFile("c");
  ASSERT_NE(OpenFile::Open(a).file, nullptr);  // the reserve is taken from the first open on

  Fill();
  OpenFile::Result first = OpenFile::Open(a);
  ASSERT_NE(first.file, nullptr);
  // The reserve is spent: a second file finds no room.
  OpenFile::Result second = OpenFile::Open(b);
  EXPECT_EQ(second.file, nullptr);
  EXPECT_EQ(second.cause, FailureCause::Other);

  // The file let go of while the table stays full: its descriptor becomes
  // the reserve again, for the next file.
  first.file.reset();
  OpenFile::Result again = OpenFile::Open(b);
  ASSERT_NE(again.file, nullptr);
  EXPECT_EQ(OpenFile::Open(c).file, nullptr);

  // Room again: an open takes the reserve back, and the next full table
  // finds it there.
  Empty();
  ASSERT_NE(OpenFile::Open(c).file, nullptr);
  Fill();
  EXPECT_NE(OpenFile::Open(c).file, nullptr);
}

}  // namespace
}  // namespace platform

#endif  // _WIN32
