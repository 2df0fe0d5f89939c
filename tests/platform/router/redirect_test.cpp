#include "platform/router/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::router {
namespace {

using http::Request;
using http::Response;

// hasQuery is separate from rawQuery because "/b?" and "/b" are different targets, though both
// have an empty query.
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
  // "/a/../b" cleans to "/b", and the query follows unchanged. The "&" becomes "&amp;" in the body
  // only, not in the header.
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

  // "x" is unclean because it lacks the leading slash.
  auto post = RedirectToCleanPath(MakeRequest("POST", "x"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 301);
  EXPECT_EQ(*post->Find("Location"), "/x");
  EXPECT_FALSE(post->Find("Content-Type"));
  EXPECT_TRUE(post->body.empty());
}

TEST(RedirectBody, EscapesTheLocationForHtml) {
  EXPECT_EQ(RedirectBody("/b?a=<x>&b=\"'\""),
            "<a href=\"/b?a=&lt;x&gt;&amp;b=&#34;&#39;&#34;\">Moved Permanently</a>.\n\n");
}

}  // namespace
}  // namespace platform::router
