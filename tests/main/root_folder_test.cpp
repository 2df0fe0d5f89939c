/*
 * Checks how a root setting and a current folder combine into the folder to serve, once under
 * Windows path rules and once under POSIX rules. Both sets of rules are passed in along with a
 * made-up file system, so both tables run on any platform and touch no disk.
 */
#include "main/root_folder.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet {
namespace {

// A file system of folders only: every listed path is a folder, anything else
// does not exist.
platform::StatusQuery FoldersOnly(std::set<std::string> folders) {
  return [folders = std::move(folders)](std::string_view path) {
    platform::FileStatus s;
    // The set holds std::string and has no lookup by view, hence the copy.
    if (folders.count(std::string(path))) {
      s.isDir = true;
    } else {
      s.cause = platform::FailureCause::NotExist;
    }
    return s;
  };
}

TEST(ResolveRoot, WindowsRules) {
  tarn::file::PathHelpers helpers{platform::WindowsPathRules(),
                                  FoldersOnly({"C:\\work\\site", "C:\\work", "C:\\"})};
  // Relative roots are joined to `cwd` and cleaned: "sub/../other/" loses its "sub/.." and its
  // last slash. Roots that stand on their own, including the device name NUL and the share path,
  // come back exactly as written, even with the doubled slash in "D:/www//x". The result need not
  // exist: "sub" resolves though FoldersOnly does not list it.
  struct Case {
    std::string root, cwd, want;
  } cases[] = {
      {"..", "C:\\work\\site", "C:\\work"},
      {"..", "C:\\work", "C:\\."},
      {"..", "C:\\", ""},
      {"..", "", ""},  // no current folder: "no parent path" is ignored
      {".", "C:\\work\\site", "C:\\work\\site"},
      {".", "", "."},
      {"sub", "C:\\work\\site", "C:\\work\\site\\sub"},
      {"sub/../other/", "C:\\work\\site", "C:\\work\\site\\other"},
      {"D:\\www\\", "C:\\work", "D:\\www\\"},
      {"D:/www//x", "C:\\work", "D:/www//x"},
      {"NUL", "C:\\work", "NUL"},
      {"\\\\server\\share\\x", "C:\\work", "\\\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveRoot(c.root, c.cwd, helpers), c.want) << c.root << " in " << c.cwd;
  }
}

TEST(ResolveRoot, PosixRules) {
  tarn::file::PathHelpers helpers{platform::PosixPathRules(),
                                  FoldersOnly({"/srv/www/site", "/srv/www", "/srv", "/"})};
  // The drive and backslash in the last case mean nothing here, so the name is joined to "/tmp"
  // like any other.
  struct Case {
    std::string root, cwd, want;
  } cases[] = {
      {"..", "/srv/www/site", "/srv/www"},
      {"..", "/srv", "/"},
      {".", "/srv/www/site", "/srv/www/site"},
      {"sub", "/srv/www/site", "/srv/www/site/sub"},
      {"../x", "/srv/www/site", "/srv/www/x"},
      {"/srv/www/", "/tmp", "/srv/www/"},
      {"C:\\www", "/tmp", "/tmp/C:\\www"},  // no volumes here: a plain relative name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveRoot(c.root, c.cwd, helpers), c.want) << c.root << " in " << c.cwd;
  }
}

}  // namespace
}  // namespace quillet
