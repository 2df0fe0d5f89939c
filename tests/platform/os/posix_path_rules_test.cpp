/*
 * Holds the POSIX path rules to fixed examples of cleaning, joining, splitting and telling
 * absolute paths. Several inputs are Windows paths, which must be taken as plain names here. A
 * last test checks which rules the host gets, chosen at compile time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/path_rules.h"

namespace platform {
namespace {

const PathRules& posix = PosixPathRules();

TEST(PosixPathRules, Clean) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"a//b/./c", "a/b/c"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"a/..", "."},
      {"a\\b", "a\\b"},  // a backslash is part of a name here
      {"C:", "C:"},
  };
  for (const auto& c : cases) EXPECT_EQ(posix.clean(c.in), c.out) << c.in;
}

TEST(PosixPathRules, JoinSplitIsAbs) {
  EXPECT_EQ(posix.join({}), "");
  EXPECT_EQ(posix.join({"", ""}), "");
  EXPECT_EQ(posix.join({"/", "srv", "www"}), "/srv/www");
  EXPECT_EQ(posix.join({"a", "", "b/"}), "a/b");
  EXPECT_EQ(posix.join({"a", "../../b"}), "../b");

  // The folder keeps its trailing separator, so folder and file put together give back the path;
  // "/" is all folder and no file.
  SplitResult s = posix.split("/srv/www/index.html");
  EXPECT_EQ(s.dir, "/srv/www/");
  EXPECT_EQ(s.file, "index.html");
  s = posix.split("C:\\work\\a.txt");
  EXPECT_EQ(s.dir, "");
  EXPECT_EQ(s.file, "C:\\work\\a.txt");
  s = posix.split("/");
  EXPECT_EQ(s.dir, "/");
  EXPECT_EQ(s.file, "");

  EXPECT_TRUE(posix.isAbs("/x"));
  EXPECT_FALSE(posix.isAbs("x/y"));
  EXPECT_FALSE(posix.isAbs(""));
  EXPECT_FALSE(posix.isAbs("C:\\x"));
  EXPECT_FALSE(posix.isAbs("NUL"));

  EXPECT_EQ(posix.separator, '/');
  EXPECT_FALSE(posix.hasVolumes);
  EXPECT_FALSE(posix.isSeparator('\\'));
}

// Addresses are compared: the host's rules must be the very same object, not an equal one.
TEST(HostPathRules, FollowTheHost) {
#ifdef _WIN32
  EXPECT_EQ(&HostPathRules(), &WindowsPathRules());
#else
  EXPECT_EQ(&HostPathRules(), &PosixPathRules());
#endif
}

}  // namespace
}  // namespace platform
