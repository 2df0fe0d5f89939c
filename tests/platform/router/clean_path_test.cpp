/*
 * Cleans URL paths into a rooted form without empty, "." or ".." elements, first on chosen
 * examples and then on random paths. The random test holds CleanPath and IsCleanPath to each
 * other: a path counts as clean exactly when cleaning leaves it unchanged.
 */
#include "platform/router/clean_path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform::router {
namespace {

TEST(CleanPath, ResolvesDotsAndSlashesAndKeepsATrailingSlash) {
  // A trailing slash survives only if the input ends in one: "/a/./" gives "/a/", but "/a/." gives
  // "/a". A ".." at the root is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/b/../c/", "/a/c/"},
      {"//", "/"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/.", "/"},
      {"./", "/"},
      {"..", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/", "/a/b/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a//", "/a/"},
      {"/...", "/..."},
      {"/a..b/..c/.d", "/a..b/..c/.d"},
      {"/a\\..\\b", "/a\\..\\b"},  // only "/" separates
      {"/index.html", "/index.html"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << '"' << in << '"';
}

// The router redirects when cleaning changes a path, so a cleaned path must
// come out of cleaning unchanged or clients would loop.
TEST(CleanPath, IsIdempotentAndNeverClimbsAboveTheRoot) {
  // The fixed seed keeps the engine's number sequence the same from run to run.
  std::mt19937 rng(7);
  // "/" is listed twice to make runs of slashes more frequent. Pieces are joined without a
  // separator, so "." and "." can also form "..", and "a" and ".." the ordinary name "a..".
  const std::string pieces[] = {"/", "/", ".", "..", "a", "b.", "\xC3\xA9"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 12);
  for (int i = 0; i < 20000; ++i) {
    std::string p;
    int n = len(rng);
    for (int k = 0; k < n; ++k) p += pieces[pick(rng)];
    std::string once = CleanPath(p);
    ASSERT_EQ(CleanPath(once), once) << p;
    ASSERT_EQ(IsCleanPath(p), once == p) << '"' << p << '"';
    ASSERT_TRUE(IsCleanPath(once)) << p;
    ASSERT_EQ(once.front(), '/');
    // No empty, "." or ".." element is left between the slashes.
    std::string padded = once + (once.back() == '/' ? "" : "/");
    EXPECT_EQ(padded.find("//"), std::string::npos) << p;
    EXPECT_EQ(padded.find("/./"), std::string::npos) << p;
    EXPECT_EQ(padded.find("/../"), std::string::npos) << p;
  }
}

}  // namespace
}  // namespace platform::router
