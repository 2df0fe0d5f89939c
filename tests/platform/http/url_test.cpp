#include "platform/http/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform::http {
namespace {

using namespace std::string_literals;

// hasQuery is separate from rawQuery because "/a?" and "/a" both have an empty query, and only the
// first has a question mark. The path is a std::string so that a decoded NUL can stand inside it.
struct GoodTarget {
  const char* method;
  std::string target;
  TargetForm form;
  std::string path;
  std::string rawQuery;
  bool hasQuery;
  std::string authority;
};

// The method takes part in choosing the form, but does not settle it: CONNECT with
// "example.com:443" is an authority, while CONNECT with "/rpc" is an ordinary path. An absolute
// target without a path keeps it empty instead of getting a slash.
TEST(ParseTarget, AcceptsEveryFormAndDecodesThePath) {
  const GoodTarget cases[] = {
      {"GET", "/", TargetForm::Origin, "/", "", false, ""},
      {"GET", "/a%20b?x=1&y", TargetForm::Origin, "/a b", "x=1&y", true, ""},
      {"GET", "/a?", TargetForm::Origin, "/a", "", true, ""},
      {"GET", "/a?b?c", TargetForm::Origin, "/a", "b?c", true, ""},
      {"GET", "/%2F%2f%3F", TargetForm::Origin, "///?", "", false, ""},
      {"GET", "/a%00b", TargetForm::Origin, "/a\0b"s, "", false, ""},
      {"GET", "/%C3%A9t%c3%a9", TargetForm::Origin, "/\xC3\xA9t\xC3\xA9", "", false, ""},
      {"GET", "/caf\xC3\xA9", TargetForm::Origin, "/caf\xC3\xA9", "", false, ""},
      {"GET", "/a+b|c", TargetForm::Origin, "/a+b|c", "", false, ""},
      {"GET", "//host/x", TargetForm::Origin, "//host/x", "", false, ""},
      // A bad escape in the query is the application's business, not a 400.
      {"GET", "/q?%zz", TargetForm::Origin, "/q", "%zz", true, ""},
      {"GET", "http://example.com/a%2Fb?q", TargetForm::Absolute, "/a/b", "q", true, "example.com"},
      {"GET", "HTTP://h:8080?x", TargetForm::Absolute, "", "x", true, "h:8080"},
      {"GET", "http://[::1]:80", TargetForm::Absolute, "", "", false, "[::1]:80"},
      {"OPTIONS", "*", TargetForm::Asterisk, "*", "", false, ""},
      {"CONNECT", "example.com:443", TargetForm::Authority, "", "", false, "example.com:443"},
      {"CONNECT", "/rpc", TargetForm::Origin, "/rpc", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ParsedTarget t = ParseTarget(c.method, c.target);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_TRUE(t.error.empty());
    EXPECT_EQ(t.form, c.form);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.rawQuery, c.rawQuery);
    EXPECT_EQ(t.hasQuery, c.hasQuery);
    EXPECT_EQ(t.authority, c.authority);
  }
}

// The targets are std::string because one contains a NUL, which would cut a C string short and
// turn "/a\0b" into the valid "/a".
TEST(ParseTarget, RefusesMalformedTargetsWithAReason) {
  const std::pair<const char*, std::string> cases[] = {
      {"GET", ""},
      {"GET", "/a%"},
      {"GET", "/a%2"},
      {"GET", "/a%g0"},
      {"GET", "/a%0g"},
      {"GET", "/%%41"},
      {"GET", "/a\r\nHost: x"},
      {"GET", "/a b"},
      {"GET", "/a\x7F"},
      {"GET", "/a\0b"s},
      {"GET", "/a?x\tb"},
      {"GET", "example.com"},     // neither a path nor an absolute URI
      {"GET", "mailto:x@y"},      // no authority
      {"GET", "http:/x"},
      {"GET", "http:///x"},       // empty host
      {"GET", "http://user@h/"},  // credentials
      {"GET", "http://h%zz/"},
      {"GET", "1http://x/"},
      {"GET", "*x"},
      {"CONNECT", ""},
      {"CONNECT", "a/b"},
      {"CONNECT", "u@h:1"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(target);
    ParsedTarget t = ParseTarget(method, target);
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(t.error.empty());
  }
}

TEST(ParseTarget, ArbitraryBytesNeverBreakIt) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> len(0, 64), byte(0, 255);
  // Characters that mean something to the parser, together with a control byte, a blank and high
  // bytes. Even rounds draw from these, reaching escapes and separators far more often than the
  // evenly spread bytes of odd rounds.
  const std::string alphabet = "/%?#:@.*aF0 \x01\x80\xFF";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int n = len(rng);
    for (int k = 0; k < n; ++k) {
      s.push_back(i % 2 ? static_cast<char>(byte(rng)) : alphabet[pick(rng)]);
    }
    ParsedTarget t = ParseTarget(i % 3 ? "GET" : "CONNECT", s);
    EXPECT_EQ(t.ok, t.error.empty());
    if (t.ok && t.form == TargetForm::Origin) {
      // Decoding turns three characters into one byte and copies the rest, so a path can shrink
      // but not grow.
      EXPECT_LE(t.path.size(), t.rawPath.size());
    }
  }
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b-c_d.e~f", "/a/b-c_d.e~f"},
      {"/a:b@c$&+,;=!'()*", "/a:b@c$&+,;=!'()*"},
      {"/a b", "/a%20b"},
      {"/a?b#c%d", "/a%3Fb%23c%25d"},
      {"/\xC3\xA9", "/%C3%A9"},
      {"/\\evil.example", "/%5Cevil.example"},
      {"/<\">^`{|}[]", "/%3C%22%3E%5E%60%7B%7C%7D%5B%5D"},
      {"/\0\x1F\x7F"s, "/%00%1F%7F"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapePath(in), want) << in;
}

// A segment must not add a level to the path, so its slash becomes %2F. EscapeNonAscii does much
// less: it leaves the existing %20 and even the blank alone and changes only the two high bytes.
TEST(EscapePath, SegmentsAlsoEscapeSlashAndWhatHtmlAttributesFear) {
  EXPECT_EQ(EscapePathSegment("a/b"), "a%2Fb");
  EXPECT_EQ(EscapePathSegment("a&b'c(d)!*"), "a%26b%27c%28d%29%21%2A");
  EXPECT_EQ(EscapePathSegment("x:y@z=1;2,+$"), "x:y@z=1;2,+$");
  EXPECT_EQ(EscapeNonAscii("a=\xC3\xA9&b=%20 c"), "a=%C3%A9&b=%20 c");
}

// Escaping any bytes and parsing them back must give the same bytes.
TEST(EscapePath, RoundTripsThroughParseTarget) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> len(0, 40), byte(0, 255);
  for (int i = 0; i < 5000; ++i) {
    std::string path = "/";
    int n = len(rng);
    for (int k = 0; k < n; ++k) path.push_back(static_cast<char>(byte(rng)));
    // The escaped target is a temporary that is gone after this statement, so only the decoded
    // path and the query flag are looked at below, not the views into the target.
    ParsedTarget t = ParseTarget("GET", EscapePath(path));
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.path, path);
    // Random paths often contain a question mark; one left unescaped would cut the path short and
    // start a query.
    EXPECT_FALSE(t.hasQuery);
    const std::string segTarget = "/" + EscapePathSegment(path);  // the views point into it
    ParsedTarget seg = ParseTarget("GET", segTarget);
    ASSERT_TRUE(seg.ok);
    ASSERT_EQ(seg.path, "/" + path);
    // The search starts after the leading slash. The path's own slashes, its first one included,
    // must appear only as %2F in the raw text, though they decode back to slashes.
    EXPECT_EQ(seg.rawPath.find('/', 1), std::string_view::npos);
  }
}

// A path and query, and the Location made of them.
struct LocationCase {
  const char* path;
  bool hasQuery;
  const char* query;
  const char* want;
};

template <std::size_t N>
void ExpectLocations(const LocationCase (&cases)[N]) {
  for (const auto& c : cases) EXPECT_EQ(RedirectLocation(c.path, c.hasQuery, c.query), c.want) << c.path;
}

TEST(RedirectLocation, EscapesThePathAndKeepsTheRawQuery) {
  const LocationCase cases[] = {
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
  ExpectLocations(cases);
}

// The responder's redirects point to a folder by its name, relative to the
// URL: every byte of the name must mean itself, or the client goes elsewhere.
TEST(RedirectLocation, ARelativePathLeadsToThatVeryName) {
  const LocationCase cases[] = {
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
  ExpectLocations(cases);
}

// Taken back apart as a request target, an absolute location gives the very
// path it was made from, and never names another host.
TEST(RedirectLocation, AnAbsolutePathComesBackAsItselfOnThisHost) {
  for (const char* path : {"/", "/a?b/c#d", "/100%/x y", "/\xC3\xA9/", "/a:b", "/\\\\x/"}) {
    SCOPED_TRACE(path);
    const std::string location = RedirectLocation(path, false, {});
    ParsedTarget back = ParseTarget("GET", location);
    ASSERT_TRUE(back.ok) << location;
    EXPECT_EQ(back.path, path);
    EXPECT_FALSE(back.hasQuery);
  }
  // "//x" would name the host x; the path stays a path.
  EXPECT_EQ(RedirectLocation("//x", false, {}), "/.//x");
}

}  // namespace
}  // namespace platform::http
