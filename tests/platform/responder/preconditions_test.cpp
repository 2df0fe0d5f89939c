/*
 * Decides from a request's conditional headers and the file's modification time whether to
 * proceed, answer "not modified" or fail. Each table row becomes a request through MakeRequest and
 * is evaluated against a time in nanoseconds, while the header dates carry whole seconds, so most
 * rows turn on how the two are compared. EvaluatePreconditions covers the combined rules,
 * NotModifiedSince and IfRangeAllowsRanges a single header each, and the last test the rounding
 * and the "unknown time" value 0 that the date rows depend on.
 */
#include "platform/responder/preconditions.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace platform::responder {
namespace {

using Headers = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The path is a fixed placeholder, since the expected results here depend on the method, the
// headers and the file time alone.
http::Request MakeRequest(std::string_view method, Headers headers) {
  http::Request r;
  r.method = method;
  r.path = "/f";
  r.headers.assign(headers.begin(), headers.end());
  return r;
}

// The file's time: 1994-11-06 08:49:37 and half a second, so that a comparison
// not cut to whole seconds gives the wrong answer for the "same" date.
constexpr std::int64_t kFileNs = 784111777'500'000'000;
// The same second as kFileNs without its half second. Compared in nanoseconds the file would look
// newer than this date, and the "same second" rows would fail.
constexpr const char* kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kLater = "Sun, 06 Nov 1994 08:49:38 GMT";
// Second 0, which is also the number that stands for an unknown file time. Rows that pair the two
// show that an unknown time is not taken for a real date in 1970.
constexpr const char* kEpoch = "Thu, 01 Jan 1970 00:00:00 GMT";
// Second -1, for file times on either side of the epoch.
constexpr const char* kBeforeEpoch = "Wed, 31 Dec 1969 23:59:59 GMT";

// headers is an initializer_list and does not own its pairs. Their arrays live as long as the
// table because the rows are aggregates initialized in its declaration; with a constructor added
// to Case, the lists would dangle after that statement.
struct Case {
  const char* name;
  const char* method;
  Headers headers;
  std::int64_t fileNs;
  Precondition want;
};

TEST(EvaluatePreconditions, FollowsTheOrderAndRulesOfConditionalRequests) {
  using P = Precondition;
  // If-Match is looked at first and hides If-Unmodified-Since; If-None-Match comes next and hides
  // If-Modified-Since. An empty tag header counts as absent, so the date header beside it is used
  // again. No tag ever matches: it fails If-Match and lets If-None-Match proceed, and a "*" inside
  // a list is no star. A date that cannot be parsed is ignored. In the last row the time cuts to
  // second 0, yet it is known because the nanoseconds are not 0, and 0 is later than -1, so the
  // condition fails.
  const Case cases[] = {
      {"no conditions", "GET", {}, kFileNs, P::Proceed},
      {"If-Match star", "GET", {{"If-Match", "*"}}, kFileNs, P::Proceed},
      {"If-Match tag never matches", "GET", {{"If-Match", "\"abc\""}}, kFileNs, P::Failed},
      {"If-Match list with star", "PUT", {{"If-Match", "\"a\", *"}}, kFileNs, P::Failed},
      {"If-Match empty is absent", "GET", {{"If-Match", ""}, {"If-Unmodified-Since", kEarlier}}, kFileNs,
       P::Failed},
      {"If-Match before If-None-Match", "GET", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, kFileNs,
       P::Failed},
      {"If-Unmodified-Since same second", "GET", {{"If-Unmodified-Since", kSame}}, kFileNs, P::Proceed},
      {"If-Unmodified-Since later", "DELETE", {{"If-Unmodified-Since", kLater}}, kFileNs, P::Proceed},
      {"If-Unmodified-Since earlier", "DELETE", {{"If-Unmodified-Since", kEarlier}}, kFileNs, P::Failed},
      {"If-Unmodified-Since in RFC 850 form", "GET", {{"If-Unmodified-Since", "Sunday, 06-Nov-94 08:49:36 GMT"}},
       kFileNs, P::Failed},
      {"If-Unmodified-Since unparseable", "GET", {{"If-Unmodified-Since", "yesterday"}}, kFileNs, P::Proceed},
      {"If-Unmodified-Since ignored beside If-Match", "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, kFileNs, P::Proceed},
      {"If-None-Match star GET", "GET", {{"If-None-Match", "*"}}, kFileNs, P::NotModified},
      {"If-None-Match star HEAD", "HEAD", {{"If-None-Match", " * "}}, kFileNs, P::NotModified},
      {"If-None-Match star POST", "POST", {{"If-None-Match", "*"}}, kFileNs, P::Failed},
      {"If-None-Match tag", "GET", {{"If-None-Match", "\"x\""}}, kFileNs, P::Proceed},
      {"If-None-Match overrides If-Modified-Since", "GET",
       {{"If-None-Match", "W/\"x\""}, {"If-Modified-Since", kLater}}, kFileNs, P::Proceed},
      {"If-None-Match empty is absent", "GET", {{"If-None-Match", ""}, {"If-Modified-Since", kLater}}, kFileNs,
       P::NotModified},
      {"If-Modified-Since same second", "GET", {{"If-Modified-Since", kSame}}, kFileNs, P::NotModified},
      {"If-Modified-Since later", "HEAD", {{"If-Modified-Since", kLater}}, kFileNs, P::NotModified},
      {"If-Modified-Since earlier", "GET", {{"If-Modified-Since", kEarlier}}, kFileNs, P::Proceed},
      {"If-Modified-Since asctime", "GET", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, kFileNs,
       P::NotModified},
      {"If-Modified-Since only for GET and HEAD", "POST", {{"If-Modified-Since", kLater}}, kFileNs, P::Proceed},
      {"If-Modified-Since unparseable", "GET", {{"If-Modified-Since", "Sun, 06 Nov 1994"}}, kFileNs, P::Proceed},
      {"header names without regard to case", "GET", {{"if-modified-since", kSame}}, kFileNs, P::NotModified},
      {"unknown time: If-Modified-Since", "GET", {{"If-Modified-Since", kEpoch}}, 0, P::Proceed},
      {"unknown time: If-Unmodified-Since", "GET", {{"If-Unmodified-Since", kBeforeEpoch}}, 0, P::Proceed},
      {"unknown time: If-None-Match star still counts", "GET", {{"If-None-Match", "*"}}, 0, P::NotModified},
      // One nanosecond before the epoch lies in the second before it.
      {"times before 1970 round down", "GET", {{"If-Modified-Since", kBeforeEpoch}}, -1, P::NotModified},
      {"half a second after the epoch is known", "GET", {{"If-Unmodified-Since", kBeforeEpoch}}, 500'000'000,
       P::Failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluatePreconditions(MakeRequest(c.method, c.headers), c.fileNs), c.want) << c.name;
  }
}

TEST(NotModifiedSince, LooksAtIfModifiedSinceAlone) {
  EXPECT_TRUE(NotModifiedSince(MakeRequest("GET", {{"If-Modified-Since", kSame}}), kFileNs));
  // EvaluatePreconditions would let this request proceed, because there the tag hides the date.
  // This function ignores the tag.
  EXPECT_TRUE(NotModifiedSince(MakeRequest("GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kSame}}),
                               kFileNs));
  // The file's second, 37, is later than 36, so the file has changed since.
  EXPECT_FALSE(NotModifiedSince(MakeRequest("GET", {{"If-Modified-Since", kEarlier}}), kFileNs));
  EXPECT_FALSE(NotModifiedSince(MakeRequest("PUT", {{"If-Modified-Since", kSame}}), kFileNs));
  EXPECT_FALSE(NotModifiedSince(MakeRequest("GET", {}), kFileNs));
}

TEST(IfRangeAllowsRanges, MatchesOnlyTheExactSecond) {
  struct RangeCase {
    const char* name;
    const char* method;
    Headers headers;
    std::int64_t fileNs;
    bool want;
  };
  // True means the Range header may be honoured. Unlike If-Modified-Since, the date must equal the
  // file's second, so a later one is refused too. Tags and garbage match nothing and give false,
  // while an absent or empty header sets no condition. With an unknown time even kEpoch is
  // refused, although 0 cuts to that very second.
  const RangeCase cases[] = {
      {"absent", "GET", {}, kFileNs, true},
      {"empty", "GET", {{"If-Range", ""}}, kFileNs, true},
      {"same second", "GET", {{"If-Range", kSame}}, kFileNs, true},
      {"same second, RFC 850", "HEAD", {{"If-Range", "Sunday, 06-Nov-94 08:49:37 GMT"}}, kFileNs, true},
      {"earlier", "GET", {{"If-Range", kEarlier}}, kFileNs, false},
      {"later is no match either", "GET", {{"If-Range", kLater}}, kFileNs, false},
      {"strong tag", "GET", {{"If-Range", "\"abc\""}}, kFileNs, false},
      {"weak tag", "GET", {{"If-Range", "W/\"abc\""}}, kFileNs, false},
      {"garbage", "GET", {{"If-Range", "\x01\xFF"}}, kFileNs, false},
      {"other methods ignore it", "POST", {{"If-Range", kEarlier}}, kFileNs, true},
      {"unknown file time", "GET", {{"If-Range", kEpoch}}, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IfRangeAllowsRanges(MakeRequest(c.method, c.headers), c.fileNs), c.want) << c.name;
  }
}

// Integer division in C++ cuts towards zero and would turn -1 ns into second 0. Rounding down
// gives -1, and -1'000'000'001 gives -2, while an exact -1'000'000'000 stays at -1.
TEST(WholeSeconds, CutsTowardsThePast) {
  EXPECT_EQ(WholeSeconds(0), 0);
  EXPECT_EQ(WholeSeconds(999'999'999), 0);
  EXPECT_EQ(WholeSeconds(1'000'000'000), 1);
  EXPECT_EQ(WholeSeconds(-1), -1);
  EXPECT_EQ(WholeSeconds(-1'000'000'000), -1);
  EXPECT_EQ(WholeSeconds(-1'000'000'001), -2);
  // Exactly 0 nanoseconds means unknown; one nanosecond to either side is a real time.
  EXPECT_FALSE(HasLastModified(0));
  EXPECT_TRUE(HasLastModified(1));
  EXPECT_TRUE(HasLastModified(-1));
}

}  // namespace
}  // namespace platform::responder
