#include "platform/router/redirect.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/url.h"

namespace platform::router {
namespace {

using http::Request;
using http::Response;

Request MakeRequest(std::string_view method, std::string path, bool hasQuery = false,
                    std::string_view rawQuery = {}) {
  Request r;
  r.method = method;
  r.path = std::move(path);
  r.hasQuery = hasQuery;
  r.rawQuery = rawQuery;
  return r;
}

std::string BodyText(const Response& a) {
  std::string s;
  for (const auto& p : a.body) s += p.text;
  return s;
}

TEST(RedirectToCleanPath, LetsCleanPathsAndConnectThrough) {
  EXPECT_FALSE(RedirectToCleanPath(MakeRequest("GET", "/")));
  EXPECT_FALSE(RedirectToCleanPath(MakeRequest("GET", "/a/b/", true, "x")));
  EXPECT_FALSE(RedirectToCleanPath(MakeRequest("CONNECT", "/a/../b")));
  EXPECT_FALSE(RedirectToCleanPath(MakeRequest("CONNECT", "")));
}

TEST(RedirectToCleanPath, AnswersGetWithLocationTypeAndBody) {
  auto a = RedirectToCleanPath(MakeRequest("GET", "/a/../b", true, "x=1&y=2"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->written);
  EXPECT_EQ(a->status, 301);
  ASSERT_TRUE(a->Find("Location"));
  EXPECT_EQ(*a->Find("Location"), "/b?x=1&y=2");
  ASSERT_TRUE(a->Find("Content-Type"));
  EXPECT_EQ(*a->Find("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(BodyText(*a), "<a href=\"/b?x=1&amp;y=2\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(a->BodySize(), BodyText(*a).size());
}

TEST(RedirectToCleanPath, HeadGetsTheTypeOnlyAndOtherMethodsNeither) {
  auto head = RedirectToCleanPath(MakeRequest("HEAD", "//x"));
  ASSERT_TRUE(head);
  EXPECT_EQ(*head->Find("Location"), "/x");
  EXPECT_TRUE(head->Find("Content-Type"));
  EXPECT_TRUE(head->body.empty());

  auto post = RedirectToCleanPath(MakeRequest("POST", "x"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 301);
  EXPECT_EQ(*post->Find("Location"), "/x");
  EXPECT_FALSE(post->Find("Content-Type"));
  EXPECT_TRUE(post->body.empty());
}

TEST(RedirectLocation, EscapesThePathAndKeepsTheRawQuery) {
  struct Case {
    const char* path;
    bool hasQuery;
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"/", false, "", "/"},
      {"/b", true, "", "/b?"},
      {"/\xC3\xA9t\xC3\xA9/", false, "", "/%C3%A9t%C3%A9/"},
      {"/b", true, "q=\xC3\xA9&r=%41", "/b?q=%C3%A9&r=%41"},
      // Came in as %3F, %25 and %5C: they must stay part of the path, and a
      // leading "/\" must not turn into a link to another host.
      {"/a?b", false, "", "/a%3Fb"},
      {"/100%", true, "x", "/100%25?x"},
      {"/\\evil.example/", false, "", "/%5Cevil.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedirectLocation(c.path, c.hasQuery, c.query), c.want) << c.path;
}

// The responder's redirects point to a folder by its name, relative to the
// URL: every byte of the name must mean itself, or the client goes elsewhere.
TEST(RedirectLocation, ARelativePathLeadsToThatVeryName) {
  struct Case {
    const char* path;
    bool hasQuery;
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"./", false, "", "./"},
      {"./", true, "x=1", "./?x=1"},
      {"./", true, "q=\xC3\xA9&r=%41", "./?q=%C3%A9&r=%41"},
      {"docs/", false, "", "docs/"},
      // Left as they are, "?" starts a query and "#" a fragment, and "%"
      // begins an escape of whatever follows.
      {"q?r/", false, "", "q%3Fr/"},
      {"q?r/", true, "s=1", "q%3Fr/?s=1"},
      {"a#b/", false, "", "a%23b/"},
      {"100%/", false, "", "100%25/"},
      {"%41/", false, "", "%2541/"},
      {"a b/", true, "x=1&y", "a%20b/?x=1&y"},
      {"\xC3\xA9t\xC3\xA9/", false, "", "%C3%A9t%C3%A9/"},
      {"\\\\evil.example/", false, "", "%5C%5Cevil.example/"},
      // A first element with a ":" would be a scheme; a later one is not.
      {"a:b/", false, "", "./a:b/"},
      {"mailto:x/", true, "q", "./mailto:x/?q"},
      {"a/b:c/", false, "", "a/b:c/"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedirectLocation(c.path, c.hasQuery, c.query), c.want) << c.path;
}

// Taken back apart as a request target, an absolute location gives the very
// path it was made from, and never names another host.
TEST(RedirectLocation, AnAbsolutePathComesBackAsItselfOnThisHost) {
  for (const char* path : {"/", "/a?b/c#d", "/100%/x y", "/\xC3\xA9/", "/a:b", "/\\\\x/"}) {
    SCOPED_TRACE(path);
    const std::string location = RedirectLocation(path, false, {});
    http::ParsedTarget back = http::ParseTarget("GET", location);
    ASSERT_TRUE(back.ok) << location;
    EXPECT_EQ(back.path, path);
    EXPECT_FALSE(back.hasQuery);
  }
  // "//x" would name the host x; the path stays a path.
  EXPECT_EQ(RedirectLocation("//x", false, {}), "/.//x");
}

TEST(RedirectBody, EscapesTheLocationForHtml) {
  EXPECT_EQ(RedirectBody("/b?a=<x>&b=\"'\""),
            "<a href=\"/b?a=&lt;x&gt;&amp;b=&#34;&#39;&#34;\">Moved Permanently</a>.\n\n");
}

}  // namespace
}  // namespace platform::router
