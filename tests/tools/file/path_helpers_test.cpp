#include "tools/file/path_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::file {
namespace {

using platform::FailureCause;
using platform::FileStatus;

enum class Entry { Folder, File, Missing, Denied };

// A file system that answers from a table; every path not in it is missing.
struct FakeFileSystem {
  // The transparent comparison std::less<> lets find take the query's string_view without building
  // a string first.
  std::map<std::string, Entry, std::less<>> entries;
  // Mutable because query() is const, so its lambda counts through a pointer to a const object.
  mutable int queries = 0;

  // The lambda keeps a pointer to this object, not a copy: the fake must outlive the query, and
  // entries changed later are seen by it.
  platform::StatusQuery query() const {
    return [this](std::string_view path) {
      ++queries;
      auto it = entries.find(path);
      if (it == entries.end()) return FileStatus{FailureCause::NotExist};
      switch (it->second) {
        case Entry::Folder: {
          FileStatus st;
          st.isDir = true;
          return st;
        }
        case Entry::File: return FileStatus{};
        case Entry::Missing: return FileStatus{FailureCause::NotExist};
        case Entry::Denied: return FileStatus{FailureCause::AccessDenied};
      }
      // The four enumerators return inside the switch; this line answers a value outside them, so
      // that no path leaves the lambda without a result.
      return FileStatus{FailureCause::Other};
    };
  }
};

// The helpers hold a query that points into `fs`, so they must not be used once the fake is gone.
PathHelpers windowsOn(const FakeFileSystem& fs) { return PathHelpers{platform::WindowsPathRules(), fs.query()}; }
PathHelpers posixOn(const FakeFileSystem& fs) { return PathHelpers{platform::PosixPathRules(), fs.query()}; }

TEST(PathExistsAndIsDir, FollowTheStatusCause) {
  FakeFileSystem fs;
  fs.entries = {{"C:\\dir", Entry::Folder}, {"C:\\f.txt", Entry::File}, {"C:\\secret", Entry::Denied}};
  PathHelpers h = windowsOn(fs);
  struct {
    const char* path;
    bool exists, dir;
  } cases[] = {
      {"C:\\dir", true, true},
      {"C:\\f.txt", true, false},
      // Refused is not absent: it exists, but cannot be shown to be a folder.
      {"C:\\secret", true, false},
      {"C:\\nothing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.PathExists(c.path), c.exists) << c.path;
    EXPECT_EQ(h.IsDir(c.path), c.dir) << c.path;
  }
}

// The query gives the same cause for whatever path is asked, so the result depends on the cause
// alone.
TEST(PathExists, EveryCauseButNotExistCountsAsExisting) {
  for (FailureCause cause : {FailureCause::AccessDenied, FailureCause::InvalidName, FailureCause::Other}) {
    PathHelpers h{platform::WindowsPathRules(), [cause](std::string_view) { return FileStatus{cause}; }};
    EXPECT_TRUE(h.PathExists("x"));
    EXPECT_FALSE(h.IsDir("x"));
  }
}

// Both answers say isDir, and only the second carries a failure. An IsDir that asked once, or that
// ignored the cause of the second answer, would return true here.
TEST(IsDir, FalseWhenTheSecondQueryFails) {
  int calls = 0;
  PathHelpers h{platform::WindowsPathRules(), [&calls](std::string_view) {
                  FileStatus st;
                  st.isDir = true;
                  if (++calls == 2) st.cause = FailureCause::Other;
                  return st;
                }};
  EXPECT_FALSE(h.IsDir("C:\\flaky"));
}

struct ParentCase {
  std::string path;
  std::optional<Entry> kind;  // none: the path is not in the file system
  std::optional<std::string> parent;  // none: the error "no parent path"
};

// Named by its path, so that each case keeps its name from build to build
// (printed as raw bytes, it would carry the addresses inside the strings).
void PrintTo(const ParentCase& c, std::ostream* os) {
  *os << '"';
  for (char ch : c.path) *os << (ch == '\\' ? std::string("\\\\") : std::string(1, ch));
  *os << '"';
}

class WindowsParentPath : public ::testing::TestWithParam<ParentCase> {};

TEST_P(WindowsParentPath, WorkedExample) {
  const ParentCase& c = GetParam();
  FakeFileSystem fs;
  // The path is entered exactly as spelt, trailing backslashes included. A lookup under another
  // spelling would find nothing, and the folder cases would then be treated as missing paths.
  if (c.kind) fs.entries.emplace(c.path, *c.kind);
  auto r = windowsOn(fs).ParentPath(c.path);
  if (c.parent) {
    ASSERT_TRUE(r.ok()) << r.err->Error();
    EXPECT_EQ(r.value, *c.parent);
  } else {
    ASSERT_FALSE(r.ok()) << r.value;
    EXPECT_EQ(r.err->Error(), "no parent path");
    EXPECT_EQ(r.err->GetCode(), 0);
  }
}

// A folder loses its last element: C:\work\site gives C:\work. Any other path keeps its last
// element and loses the one before it: C:\work\site\page.html gives C:\work\page.html, and a
// missing path is handled the same way. "/" does not separate elements here, so C:/work/site is a
// single element and its parent is empty. An empty parent is still a success, unlike the error for
// a path that is empty or only backslashes.
INSTANTIATE_TEST_SUITE_P(
    Examples, WindowsParentPath,
    ::testing::Values(ParentCase{R"(C:\work\site)", Entry::Folder, R"(C:\work)"},
                      ParentCase{R"(C:\work\site\)", Entry::Folder, R"(C:\work)"},
                      ParentCase{R"(C:\work)", Entry::Folder, R"(C:\.)"},
                      ParentCase{R"(C:\)", Entry::Folder, ""},
                      ParentCase{R"(C:\work\site\page.html)", Entry::File, R"(C:\work\page.html)"},
                      ParentCase{R"(C:\work\missing.txt)", std::nullopt, R"(C:\missing.txt)"},
                      ParentCase{R"(site\docs)", Entry::Folder, "site"},
                      ParentCase{"site", Entry::Folder, ""},
                      ParentCase{R"(\work\site)", Entry::Folder, R"(\work)"},
                      ParentCase{R"(\work)", Entry::Folder, "\\"},
                      ParentCase{"\\", Entry::Folder, std::nullopt},
                      ParentCase{"", std::nullopt, std::nullopt},
                      ParentCase{"C:/work/site", Entry::Folder, ""},
                      ParentCase{R"(\\server\share\dir)", Entry::Folder, R"(\server\share)"},
                      // Trailing backslashes go, however many.
                      ParentCase{R"(C:\work\site\\\)", Entry::Folder, R"(C:\work)"},
                      ParentCase{"\\\\\\", Entry::Folder, std::nullopt},
                      // Refused counts as existing but not as a folder: a file.
                      ParentCase{R"(C:\work\locked)", Entry::Denied, R"(C:\locked)"},
                      // A share written with "/" is one element, and is left bare: not "\\srv\sh.".
                      ParentCase{R"(//srv/sh\dir)", Entry::Folder, R"(\\srv\sh)"},
                      // The "." before a colon keeps the result relative, not the root of drive c.
                      ParentCase{R"(.\c:\site)", Entry::Folder, R"(.\c:\)"},
                      ParentCase{R"(.\x:y\work)", Entry::Folder, R"(.\x:\y)"}));

// A colon has no meaning under these rules, so a:b/c simply gives a:b. /srv/missing is not in the
// table and is therefore treated like a file: it keeps its name, loses srv and becomes /missing.
TEST(ParentPath, PosixSplitsAtSlashWithoutTheColonStep) {
  FakeFileSystem fs;
  fs.entries = {{"/srv/www/site", Entry::Folder},
                {"/srv", Entry::Folder},
                {"/srv/www/site/index.html", Entry::File},
                {"/", Entry::Folder},
                {"a:b/c", Entry::Folder}};
  PathHelpers h = posixOn(fs);
  struct {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"/srv/www/site", "/srv/www"},
      {"/srv", "/"},
      {"/srv/www/site/index.html", "/srv/www/index.html"},
      {"/srv/missing", "/missing"},
      {"a:b/c", "a:b"},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = h.ParentPath(c.path);
    if (c.parent) {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(r.value, *c.parent) << c.path;
    } else {
      EXPECT_FALSE(r.ok()) << c.path << " gave " << r.value;
    }
  }
}

// An empty first element stands for the root, so "", a, b gives \a\b, while an empty one further
// on is dropped. After a bare drive no separator is added: C: and a give C:a, which is relative to
// that drive's current folder, not its root.
TEST(JoinPath, WorkedExamplesAndTheCallersList) {
  FakeFileSystem fs;
  PathHelpers h = windowsOn(fs);
  struct {
    std::vector<std::string> elems;
    std::string joined;
  } cases[] = {
      {{"", "a", "b"}, R"(\a\b)"},
      {{"C:", "a"}, "C:a"},
      {{R"(C:\)", "a"}, R"(C:\a)"},
      {{"a", "", "b"}, R"(a\b)"},
      {{}, ""},
      {{"//srv/sh"}, R"(\\srv\sh)"},
      {{".", "c:"}, R"(.\c:)"},
      {{".", "x:y", "work"}, R"(.\x:y\work)"},
  };
  // Not const, because JoinPath may write into the list it is given.
  for (auto& c : cases) {
    EXPECT_EQ(h.JoinPath(c.elems), c.joined);
  }

  std::vector<std::string> list{"", "a"};
  // The result is left unused on purpose; what counts is that the empty first element has been
  // replaced in the caller's own list.
  h.JoinPath(list);
  EXPECT_THAT(list, ::testing::ElementsAre("\\", "a")) << "the caller sees the backslash";

  // The same replacement under POSIX rules puts in "/" instead of the backslash.
  std::vector<std::string> posixList{"", "srv"};
  EXPECT_EQ(posixOn(fs).JoinPath(posixList), "/srv");
  EXPECT_THAT(posixList, ::testing::ElementsAre("/", "srv"));
}

// The folder part keeps its separator or drive colon, so dir followed by file gives the path back:
// C:a.txt splits into C: and a.txt. A path that ends in a separator has an empty file part.
TEST(SplitPath, WorkedExamples) {
  FakeFileSystem fs;
  PathHelpers h = windowsOn(fs);
  struct {
    const char* path;
    const char* dir;
    const char* file;
  } cases[] = {
      {R"(C:\work\a.txt)", R"(C:\work\)", "a.txt"},
      {"C:a.txt", "C:", "a.txt"},
      {"a.txt", "", "a.txt"},
      {R"(C:\work\)", R"(C:\work\)", ""},
  };
  for (const auto& c : cases) {
    auto s = h.SplitPath(c.path);
    EXPECT_EQ(s.dir, c.dir) << c.path;
    EXPECT_EQ(s.file, c.file) << c.path;
  }
}

// The free functions stand on the host's rules and file system.
TEST(HostPathHelpers, SeeTheRealFileSystem) {
  std::string dir = ::testing::TempDir();
  EXPECT_TRUE(PathExists(dir));
  EXPECT_TRUE(IsDir(dir));
  // Windows accepts "/" as well, and a doubled separator does no harm if the temp folder's name
  // already ends in one.
  std::string missing = dir + "/no-such-entry-for-path-helpers";
  EXPECT_FALSE(PathExists(missing));
  EXPECT_FALSE(IsDir(missing));
  // Expected on whichever host runs the test, so SplitPath has to split at "/" under Windows rules
  // too, although ParentPath takes C:/work/site as one element.
  EXPECT_EQ(SplitPath("/a/b.txt").file, "b.txt");
}

}  // namespace
}  // namespace tarn::file
