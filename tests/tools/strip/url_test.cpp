/*
 * Checks the three treatments of a URL argument: the filter passes it unchanged or replaces it
 * whole, the escaper encodes all but unreserved characters, and the normaliser encodes only what
 * may not stand in a URL. A value's content type steers the first two: a URL mark gets past the
 * filter and turns escaping into normalising. Unchanged text is borrowed from the argument vector,
 * so that vector must outlive the result.
 */
#include "tools/strip/url.h"

#include <gtest/gtest.h>

#include "tools/strip/args.h"

namespace tarn::strip {
namespace {

using testing::args;
using namespace std::string_literals;

struct textCase {
  std::string in;
  std::string want;
};

TEST(URLFilter, AcceptsOnlySafeSchemes) {
  // The text before the first ':' is taken as a scheme unless it contains a '/', so "a/b:c" passes
  // as a relative path. A '?' or '#' does not have that effect, and "x?y:z" is refused. Case is
  // ignored, but the whole scheme must match: "httpss:x" fails.
  const textCase cases[] = {
      {"http://x/y", "http://x/y"},
      {"HTTPS://x", "HTTPS://x"},
      {"Http:x", "Http:x"},
      {"mailto:x", "mailto:x"},
      {"MA\u0130LTO:x", "MA\u0130LTO:x"},  // U+0130 lowers to 'i'
      {"javascript:alert(1)", "#ZgotmplZ"},
      {"JavaScript:x", "#ZgotmplZ"},
      {"data:x", "#ZgotmplZ"},
      {"tel:123", "#ZgotmplZ"},
      {"ftp://x", "#ZgotmplZ"},
      {"/a:b", "/a:b"},
      {"a/b:c", "a/b:c"},
      {"./x:y", "./x:y"},
      {"x?y:z", "#ZgotmplZ"},
      {"#a:b", "#ZgotmplZ"},
      {" http:x", "#ZgotmplZ"},
      {":x", "#ZgotmplZ"},
      {"foo", "foo"},
      {"", ""},
      {"httpss:x", "#ZgotmplZ"},
      {"http\xff:x", "#ZgotmplZ"},
      {"\xc4\xb0:x", "#ZgotmplZ"},
      {"java\0script:x"s, "#ZgotmplZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlFilter(args(c.in)), c.want) << c.in;
}

TEST(URLFilter, MarkedURLsAndUnchangedTextAreNotCopied) {
  EXPECT_EQ(urlFilter(args(URL("javascript:x"))), "javascript:x");
  // Only the URL mark lifts the scheme check; a value marked as HTML is filtered like plain text.
  EXPECT_EQ(urlFilter(args(HTML("javascript:x"))), "#ZgotmplZ");
  const std::vector<Value> in = args("https://example.test/a/long/enough/path?q=1");
  Text out = urlFilter(in);
  EXPECT_EQ(out.view().data(), in[0].Text().data());
}

TEST(URLEscaper, EncodesAllButUnreserved) {
  // An existing escape gets no special treatment here, so "%41" becomes "%2541". Bytes are encoded
  // one by one, so "é" gives two escapes.
  const textCase cases[] = {
      {"a b", "a%20b"},
      {"a/b?c=d&e", "a%2fb%3fc%3dd%26e"},
      {"100%", "100%25"},
      {"%41", "%2541"},
      {"é", "%c3%a9"},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"<x>", "%3cx%3e"},
      {"\0\x7f\xff"s, "%00%7f%ff"},
      {"!#$&*+,/:;=?@[]", "%21%23%24%26%2a%2b%2c%2f%3a%3b%3d%3f%40%5b%5d"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEscaper(args(c.in)), c.want) << c.in;
  // A value marked as URL is normalised, not escaped.
  EXPECT_EQ(urlEscaper(args(URL("a b/c?d"))), "a%20b/c?d");
}

TEST(URLNormalizer, EncodesOnlyWhatCannotStand) {
  // A '%' is kept only before two hex digits. In "%%41" the first is followed by "%4" and becomes
  // "%25", while the second starts a valid escape and stays, giving "%25%41".
  const textCase cases[] = {
      {"a b", "a%20b"},
      {"a/b?c=d&e", "a/b?c=d&e"},
      {"http://x/?q=1#f", "http://x/?q=1#f"},
      {"100%", "100%25"},
      {"%41", "%41"},
      {"%2F", "%2F"},
      {"%4", "%254"},
      {"%zz", "%25zz"},
      {"%%41", "%25%41"},
      {"a'b", "a%27b"},
      {"(x)", "%28x%29"},
      {"x^y", "x%5ey"},
      {"\t", "%09"},
      {"\x7f", "%7f"},
      {"\"<>\\`{|}", "%22%3c%3e%5c%60%7b%7c%7d"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlNormalizer(args(c.in)), c.want) << c.in;
}

TEST(URLProcessor, NothingEncodedBorrowsTheArgument) {
  const std::vector<Value> in = args("http://example.test/some/path?query=value#fragment");
  // Passing true selects normalising: the ':', '/', '?', '=' and '#' in this argument would not
  // survive escaping.
  Text out = urlProcessor(true, in);
  EXPECT_FALSE(out.owns());
  EXPECT_EQ(out.view().data(), in[0].Text().data());
}

}  // namespace
}  // namespace tarn::strip
