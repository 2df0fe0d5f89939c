// Whether a folder lacks an entry, seen in that one folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>

#include "platform/os/file_status.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

TEST(FolderLacks, OnlyAFolderWithoutTheName) {
  quillet::testing::TempFolder root;
  root.Write("with-file/index.html", "x");
  root.Write("with-folder/index.html/inner.txt", "x");
  root.MakeFolder("without");
  root.Write("plain.txt", "x");
  struct Case {
    const char* folder;
    bool lacks;
  } cases[] = {
      {"without", true},
      {"with-file", false},
      {"with-folder", false},
      // Not a folder at all, so nothing to lack: the caller must look again.
      {"gone", false},
      {"plain.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderLacks(root.PathOf(c.folder), "index.html"), c.lacks) << c.folder;

#ifndef _WIN32
  // A link leading nowhere is absence to a status query, and so here.
  root.MakeFolder("dangling");
  ASSERT_EQ(::symlink("nowhere.html", root.PathOf("dangling/index.html").c_str()), 0);
  EXPECT_TRUE(FolderLacks(root.PathOf("dangling"), "index.html"));
#endif
}

}  // namespace
}  // namespace platform
