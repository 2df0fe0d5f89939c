#include "platform/responder/resolve.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/path_rules.h"
#include "support/temp_folder.h"

namespace platform::responder {
namespace {

using Outcome = Resolved::Outcome;

TEST(ContainsDotDot, OnlyAWholeElementCountsWithEitherSeparator) {
  struct Case {
    const char* path;
    bool dotDot;
  } cases[] = {
      {"/..", true},          {"/a/../b", true},   {"..", true},       {"/a\\..\\b", true},
      {"/a/..\\b", true},     {"/a/..", true},     {"/..a", false},    {"/a..", false},
      {"/a/...", false},      {"/a/.. /", false},  {"/.", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsDotDot(c.path), c.dotDot) << c.path;
}

TEST(NamesIndexPage, OnlyAsTheLastWholeElement) {
  EXPECT_TRUE(NamesIndexPage("/index.html"));
  EXPECT_TRUE(NamesIndexPage("/docs/index.html"));
  EXPECT_FALSE(NamesIndexPage("/index.html/"));
  EXPECT_FALSE(NamesIndexPage("/myindex.html"));
  EXPECT_FALSE(NamesIndexPage("index.html"));
  EXPECT_FALSE(NamesIndexPage("/index.htm"));
}

class ResolveUnderRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"page.html", "docs/index.html", "odd/index.html/inner.txt"}) root_.Write(file, "x");
    root_.MakeFolder("empty");
  }
  std::string Under(std::string_view relative) const { return HostPathRules().joinViews({root_.path(), relative}); }

  quillet::testing::TempFolder root_;
};

TEST_F(ResolveUnderRootTest, FoldersMeanTheirIndexPageAndMissingPathsSaySo) {
  struct Case {
    const char* urlPath;
    Outcome outcome;
    const char* path;  // below the root; null: nothing was looked up
    bool isDir;
  } cases[] = {
      {"/page.html", Outcome::Serve, "/page.html", false},
      // With or without the slash that makes the index be looked up first.
      {"/docs", Outcome::Serve, "/docs/index.html", false},
      {"/docs/", Outcome::Serve, "/docs/index.html", false},
      {"/", Outcome::IndexMissing, "/index.html", false},
      {"/empty", Outcome::IndexMissing, "/empty/index.html", false},
      {"/empty/", Outcome::IndexMissing, "/empty/index.html", false},
      // Missing is said of the path asked for, not of its index page.
      {"/gone", Outcome::Missing, "/gone", false},
      {"/gone/", Outcome::Missing, "/gone/", false},
      // A folder named like an index page is handed on as the folder it is.
      {"/odd/", Outcome::Serve, "/odd/index.html", true},
      // Joining drops the trailing "/", so a file asked for as a folder is
      // the file; the responder then answers by the URL path.
      {"/page.html/", Outcome::Serve, "/page.html", false},
      // ".." refuses the path before anything is looked up, "\\" separating too.
      {"/docs\\..\\..\\x", Outcome::Refused, nullptr, false},
      {"/..", Outcome::Refused, nullptr, false},
  };
  // Asking the system each time, and with the status remembered, where the
  // second round answers from memory.
  for (const bool watch : {false, true}) {
    FileCache cache(watch);
    FileCache::User files(cache);
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.urlPath) + (watch ? " (remembered, round " : " (asked, round ") +
                     std::to_string(round) + ")");
        Resolved r = ResolveUnderRoot(root_.path(), c.urlPath, files, FileCache::TimePoint{});
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.path, c.path ? Under(c.path) : "");
        if (c.outcome == Outcome::Serve) {
          EXPECT_TRUE(r.status.ok());
          EXPECT_EQ(r.status.isDir, c.isDir);
        }
      }
    }
  }
}

// The folder is found from memory, as it was when the request came; it is
// gone by the time its index page is looked up. Answering "a folder without
// an index page" would pair two trees: before, the page; after, nothing.
TEST_F(ResolveUnderRootTest, AFolderGoneBeforeItsIndexPageIsLookedUpIsMissingNotWithoutIndex) {
  for (const char* urlPath : {"/soon", "/soon/"}) {
    SCOPED_TRACE(urlPath);
    root_.Write("soon/index.html", "x");
    FileCache cache;
    FileCache::User files(cache);
    if (!cache.Watching()) GTEST_SKIP() << "every query asks the system here: nothing is remembered";
    ASSERT_TRUE(files.Query(Under("/soon"), FileCache::TimePoint{}).status.isDir);
    root_.Remove("soon/index.html");
    root_.Remove("soon");
    // No bytes came in since: the cache does not look at the changes yet.
    Resolved r = ResolveUnderRoot(root_.path(), urlPath, files, FileCache::TimePoint{});
    EXPECT_EQ(r.outcome, Outcome::Missing);
  }
}

}  // namespace
}  // namespace platform::responder
