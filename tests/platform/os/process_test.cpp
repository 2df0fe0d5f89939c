#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/process.h"

namespace platform {
namespace {

TEST(Process, CurrentFolderIsTheSystemsOne) {
  CurrentFolder cur = GetCurrentFolder();
  ASSERT_TRUE(cur.ok);
  EXPECT_EQ(cur.path, std::filesystem::current_path().string());
}

#ifndef _WIN32
// Runs in a child so the test program's own folder is left alone. (Windows
// does not let a process's current folder be removed.)
TEST(Process, CurrentFolderThatIsGoneGivesTheEmptyText) {
  EXPECT_EXIT(
      {
        std::string dir = (std::filesystem::temp_directory_path() / "quillet-cwd-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::_Exit(2);
        std::filesystem::current_path(dir);
        std::filesystem::remove(dir);
        CurrentFolder cur = GetCurrentFolder();
        std::_Exit(!cur.ok && cur.path.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

#ifndef _WIN32
// (On Windows the list comes from the wide command line, not from argv; its
// own test is in tests/windows.)
// The list can be recorded once per process, so every step is in one test.
TEST(Process, ArgumentsAreRecordedOnce) {
  EXPECT_TRUE(ProcessArguments().empty()) << "nothing recorded yet";

  char prog[] = "/usr/bin/quillet";
  char port[] = "-port";
  char empty[] = "";
  char* argv[] = {prog, port, empty, nullptr};
  SetProcessArguments(3, argv);
  EXPECT_THAT(ProcessArguments(), ::testing::ElementsAre("/usr/bin/quillet", "-port", ""));

  char other[] = "other";
  char* again[] = {other, nullptr};
  SetProcessArguments(1, again);
  EXPECT_THAT(ProcessArguments(), ::testing::ElementsAre("/usr/bin/quillet", "-port", ""));
}
#endif

}  // namespace
}  // namespace platform
