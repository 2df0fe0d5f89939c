// The process's folder and arguments as the Windows side reports them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "platform/os/process.h"
#include "windows/windows_testing.h"

namespace quillet::windows_testing {
namespace {

TEST(WindowsProcess, CurrentFolderIsUtf8WithADriveLetter) {
  TempFolder dir;
  dir.MakeFolder(L"s\u00efte \u2603");
  wchar_t before[MAX_PATH * 4];
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH * 4, before), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW((dir.wpath() + L"\\s\u00efte \u2603").c_str()));
  platform::CurrentFolder cur = platform::GetCurrentFolder();
  ::SetCurrentDirectoryW(before);

  ASSERT_TRUE(cur.ok);
  EXPECT_EQ(cur.path, dir.path() + U8(u8"\\s\u00efte \u2603"));
  ASSERT_GE(cur.path.size(), 3u);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(cur.path[0])) && cur.path.substr(1, 2) == ":\\")
      << cur.path;
}

// The narrow argv is passed over: the list is the wide command line's, and
// only the first call records it.
TEST(WindowsProcess, ArgumentsComeFromTheWideCommandLineOnce) {
  char fake[] = "not-this-program";
  char* argv[] = {fake, nullptr};
  platform::SetProcessArguments(1, argv);
  std::vector<std::string> args = platform::ProcessArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], ::testing::HasSubstr("windows_tests"));

  platform::SetProcessArguments(0, nullptr);
  EXPECT_EQ(platform::ProcessArguments(), args);
}

}  // namespace
}  // namespace quillet::windows_testing
