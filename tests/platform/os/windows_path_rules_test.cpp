#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/path_rules.h"

namespace platform {
namespace {

const PathRules& win = WindowsPathRules();

TEST(WindowsPathRules, Clean) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"C:", "C:."},
      {"C:.", "C:."},
      {R"(C:\)", R"(C:\)"},
      {"C:/", R"(C:\)"},
      {R"(C:\work\)", R"(C:\work)"},
      {"C:/work//site/./a", R"(C:\work\site\a)"},
      {R"(C:\work\..\..\x)", R"(C:\x)"},  // ".." at the root is dropped
      {R"(C:..\x)", R"(C:..\x)"},          // and kept on a drive-relative path
      {R"(a\b\..\..\..\c)", R"(..\c)"},
      {R"(..\..\a)", R"(..\..\a)"},
      {R"(a\..)", "."},
      {"\\", "\\"},
      {"/", "\\"},
      {R"(\\\a)", R"(\a)"},  // no server name: no share, just a rooted path
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {"//server/share/x/../y", R"(\\server\share\y)"},
      {R"(\\server\share\..\..)", R"(\\server\share\)"},
      {R"(\\server)", R"(\server)"},
      // Relative elements never clean into a drive.
      {R"(a\..\c:x)", R"(.\c:x)"},
      // A share with nothing after it gets no ".": that would name another share.
      {"//srv/sh", R"(\\srv\sh)"},
      {R"(/\srv/sh)", R"(\\srv\sh)"},
      // A "." that guards a colon stays, or the element would become a drive
      // ("c:" cleans to "c:.", another path).
      {R"(.\c:)", R"(.\c:)"},
      {"./c:", R"(.\c:)"},
      {R"(.\.\c:\.)", R"(.\c:)"},
      {R"(.\x:y\work)", R"(.\x:y\work)"},
      {"c:", "c:."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win.clean(c.in), c.out) << c.in;
    // A clean path is a fixed point: cleaning again changes nothing.
    EXPECT_EQ(win.clean(c.out), c.out) << c.in;
    EXPECT_TRUE(win.isClean(c.out)) << c.in;
  }
}

TEST(WindowsPathRules, Join) {
  struct {
    std::vector<std::string> elems;
    const char* out;
  } cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"a", "b"}, R"(a\b)"},
      {{"a", "", "b"}, R"(a\b)"},
      {{"C:", "work"}, "C:work"},
      {{"C:"}, "C:."},
      {{"", "C:", "a"}, "C:a"},
      {{R"(C:\)", "a"}, R"(C:\a)"},
      {{"C:/x/", "/y"}, R"(C:\x\y)"},
      {{"\\", "a", "b"}, R"(\a\b)"},
      // Elements that are no share do not join into one.
      {{"\\", "server", "share"}, R"(\server\share)"},
      {{"\\", "\\server", "share"}, R"(\server\share)"},
      {{"/", "/", "x"}, R"(\x)"},
      // A share given as such stays one.
      {{R"(\\server\share)", "x"}, R"(\\server\share\x)"},
      {{"a", "..", "..", "b"}, R"(..\b)"},
      // A share with nothing after it stays bare, without a ".".
      {{"//srv/sh"}, R"(\\srv\sh)"},
      {{R"(\\server\share)", ""}, R"(\\server\share)"},
      // Relative elements with a colon stay relative.
      {{".", "c:"}, R"(.\c:)"},
      {{".", "x:y", "work"}, R"(.\x:y\work)"},
      {{"a", "..", "c:"}, R"(.\c:)"},
  };
  for (const auto& c : cases) EXPECT_EQ(win.join(c.elems), c.out);
}

TEST(WindowsPathRules, Split) {
  struct {
    const char* in;
    const char* dir;
    const char* file;
  } cases[] = {
      {R"(C:\work\a.txt)", R"(C:\work\)", "a.txt"},
      {"C:a.txt", "C:", "a.txt"},
      {"a.txt", "", "a.txt"},
      {R"(C:\work\)", R"(C:\work\)", ""},
      {"C:/work/a.txt", "C:/work/", "a.txt"},
      {R"(a/b\c)", R"(a/b\)", "c"},
      {"", "", ""},
      {"C:", "C:", ""},
      {R"(\\server\share)", R"(\\server\share)", ""},
      {R"(\\server\share\f)", R"(\\server\share\)", "f"},
  };
  for (const auto& c : cases) {
    SplitResult s = win.split(c.in);
    EXPECT_EQ(s.dir, c.dir) << c.in;
    EXPECT_EQ(s.file, c.file) << c.in;
  }
}

TEST(WindowsPathRules, IsAbs) {
  struct {
    const char* in;
    bool abs;
  } cases[] = {
      {R"(C:\)", true},
      {"C:/work", true},
      {"c:\\x", true},
      {"C:", false},
      {"C:work", false},
      {R"(\work)", false},  // rooted, but on whichever drive is current
      {"/work", false},
      {"work", false},
      {"", false},
      {R"(\\server\share)", true},
      {R"(\\server\share\x)", true},
      {R"(\\server)", false},
      {"NUL", true},
      {"nul", true},
      {"CON", true},
      {"COM1", true},
      {"lpt9", true},
      {"COM0", false},
      {"COM10", false},
      {"NULL", false},
      {"1:\\x", false},  // no drive letter
  };
  for (const auto& c : cases) EXPECT_EQ(win.isAbs(c.in), c.abs) << c.in;
}

TEST(WindowsPathRules, Shape) {
  EXPECT_EQ(win.separator, '\\');
  EXPECT_TRUE(win.hasVolumes);
  EXPECT_TRUE(win.isSeparator('\\'));
  EXPECT_TRUE(win.isSeparator('/'));
  EXPECT_FALSE(win.isSeparator(':'));
}

}  // namespace
}  // namespace platform
