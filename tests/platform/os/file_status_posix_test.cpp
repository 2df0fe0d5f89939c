// Status queries and opening by a path that is not NUL-terminated where the
// view ends, for paths of every length around the point where the copy that
// the system call needs moves from the stack to the heap.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

class LongPaths : public ::testing::Test {
 protected:
  // Makes a file whose whole path is `length` bytes long, below folders of at
  // most 200-byte names, and holds `size` bytes.
  std::string FileOfPathLength(std::size_t length, std::size_t size) {
    std::string path = folder_.PathOf(std::to_string(length));
    MakeFolder(path);
    while (length - path.size() > 201) {
      path += "/" + std::string(200, 'd');
      MakeFolder(path);
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
      std::fwrite(std::string(size, 'x').data(), 1, size, f);
      std::fclose(f);
    }
    return path;
  }

 private:
  static void MakeFolder(const std::string& path) { EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

  quillet::testing::TempFolder folder_;
};

TEST_F(LongPaths, AreAskedAboutAsTheViewEndsNotWhereTheBufferDoes) {
  for (std::size_t length : {100u, 1022u, 1023u, 1024u, 1025u, 3000u}) {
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
  }
}

}  // namespace
}  // namespace platform

#endif  // _WIN32
