#include "platform/responder/resolve.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/path_rules.h"
#include "support/temp_folder.h"

namespace platform::responder {
namespace {

using namespace std::string_literals;
using Found = Resolved::Found;
using Answer = Resolved::Answer;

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
    for (const char* file : {"page.html", "docs/index.html", "odd/index.html/inner.txt",
                             "paged/index.html/index.html", "nested/index.html/index.html/deep.txt"}) {
      root_.Write(file, file);
    }
    root_.MakeFolder("empty");
  }
  std::string Under(std::string_view relative) const { return HostPathRules().joinViews({root_.path(), relative}); }

  quillet::testing::TempFolder root_;
};

TEST_F(ResolveUnderRootTest, FoldersMeanTheirIndexPageAndMissingPathsSaySo) {
  struct Case {
    std::string urlPath;
    Found found;
    Answer answer;
    std::string path;  // below the root; empty: nothing was looked up
    // File and Listing: where the open file is, below the root; Redirect:
    // the location; else empty.
    std::string detail;
    FailureCause cause;
  } cases[] = {
      {"/page.html", Found::Path, Answer::File, "/page.html", "/page.html", FailureCause::None},
      // With or without the slash that makes the index be looked up first.
      {"/docs", Found::Path, Answer::File, "/docs/index.html", "/docs/index.html", FailureCause::None},
      {"/docs/", Found::Path, Answer::File, "/docs/index.html", "/docs/index.html", FailureCause::None},
      // A folder without an index page is not found: said here, not left to
      // a failing open.
      {"/", Found::IndexMissing, Answer::Failure, "/index.html", "", FailureCause::NotExist},
      {"/empty", Found::IndexMissing, Answer::Failure, "/empty/index.html", "", FailureCause::NotExist},
      {"/empty/", Found::IndexMissing, Answer::Failure, "/empty/index.html", "", FailureCause::NotExist},
      // Missing is said of the path asked for, not of its index page.
      {"/gone", Found::Missing, Answer::Nothing, "/gone", "", FailureCause::None},
      {"/gone/", Found::Missing, Answer::Nothing, "/gone/", "", FailureCause::None},
      {"/page.html/x", Found::Missing, Answer::Nothing, "/page.html/x", "", FailureCause::None},
      // An index page asked for by name goes to its folder whatever stands
      // there, as long as something does.
      {"/docs/index.html", Found::Path, Answer::Redirect, "/docs/index.html", "./", FailureCause::None},
      {"/odd/index.html", Found::IndexMissing, Answer::Redirect, "/odd/index.html/index.html", "./",
       FailureCause::None},
      {"/empty/index.html", Found::Missing, Answer::Nothing, "/empty/index.html", "", FailureCause::None},
      // A folder named like an index page: sent to its URL with the slash,
      // then answered with its own index page, or listed.
      {"/odd", Found::Path, Answer::Redirect, "/odd/index.html", "odd/", FailureCause::None},
      {"/odd/", Found::Path, Answer::Listing, "/odd/index.html", "/odd/index.html", FailureCause::None},
      {"/paged/", Found::Path, Answer::File, "/paged/index.html", "/paged/index.html/index.html",
       FailureCause::None},
      {"/nested/", Found::Path, Answer::Listing, "/nested/index.html", "/nested/index.html/index.html",
       FailureCause::None},
      // Its own index page, looked up first for the slash, is missing.
      {"/odd/index.html/", Found::IndexMissing, Answer::Failure, "/odd/index.html/index.html", "",
       FailureCause::NotExist},
      // Joining drops the trailing "/", so a file asked for as a folder is
      // the file.
      {"/page.html/", Found::Path, Answer::File, "/page.html", "/page.html", FailureCause::None},
      // A name the system refuses is answered by what opening it says.
#ifdef _WIN32
      {"/a<b", Found::Path, Answer::Failure, "/a<b", "", FailureCause::InvalidName},
#else
      {"/a\0b"s, Found::Path, Answer::Failure, "/a\0b"s, "", FailureCause::InvalidName},
#endif
      // A ".." element is answered before anything is looked up, "\\" separating too.
      {"/docs\\..\\..\\x", Found::Unlooked, Answer::DotDot, "", "", FailureCause::None},
      {"/..", Found::Unlooked, Answer::DotDot, "", "", FailureCause::None},
  };
  // Asking the system each time, and with the status remembered, where the
  // second round answers from memory.
  for (const bool watch : {false, true}) {
    FileCache cache(watch);
    FileCache::User files(cache);
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.urlPath + (watch ? " (remembered, round " : " (asked, round ") + std::to_string(round) + ")");
        Resolved r = ResolveUnderRoot(root_.path(), c.urlPath, files, FileCache::TimePoint{});
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_EQ(r.path, c.path.empty() ? "" : Under(c.path));
        switch (c.answer) {
          case Answer::File:
          case Answer::Listing: {
            ASSERT_TRUE(r.file);
            EXPECT_EQ(r.OpenedAt(), Under(c.detail));
            // The open file is the one named, in the state its status tells.
            const FileStatus now = r.file->Status();
            EXPECT_TRUE(r.status.ok());
            EXPECT_EQ(r.status.isDir, c.answer == Answer::Listing);
            EXPECT_EQ(now.isDir, r.status.isDir);
            EXPECT_EQ(now.size, r.status.size);
            OpenFile::Result again = OpenFile::Open(r.OpenedAt());
            ASSERT_TRUE(again.file);
            EXPECT_EQ(now.inode, again.file->Status().inode);
            EXPECT_EQ(now.device, again.file->Status().device);
            break;
          }
          case Answer::Redirect:
            EXPECT_EQ(r.location, c.detail);
            EXPECT_FALSE(r.file);
            break;
          case Answer::Failure:
            EXPECT_EQ(r.status.cause, c.cause);
            EXPECT_FALSE(r.file);
            break;
          case Answer::Nothing:
          case Answer::DotDot:
            EXPECT_FALSE(r.file);
            break;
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
    EXPECT_EQ(r.found, Found::Missing);
    EXPECT_EQ(r.answer, Answer::Nothing);
  }
}

// Memory says the folder named like an index page is there; it is gone by
// the time it is opened. "Found, but not there" (a 404) is an answer the
// site never had: the path is looked up again, as the tree is now.
TEST_F(ResolveUnderRootTest, AFileFoundButGoneWhenOpenedIsLookedUpAgain) {
  root_.Write("late/index.html/inner.txt", "x");
  FileCache cache;
  FileCache::User files(cache);
  if (!cache.Watching()) GTEST_SKIP() << "every query asks the system here: nothing is remembered";
  ASSERT_TRUE(files.Query(Under("/late/index.html"), FileCache::TimePoint{}).status.isDir);
  root_.Remove("late/index.html/inner.txt");
  root_.Remove("late/index.html");
  root_.Remove("late");
  // No bytes came in since: the cache does not look at the changes yet.
  Resolved r = ResolveUnderRoot(root_.path(), "/late", files, FileCache::TimePoint{});
  EXPECT_EQ(r.found, Found::Missing);
  EXPECT_EQ(r.answer, Answer::Nothing);
}

}  // namespace
}  // namespace platform::responder
