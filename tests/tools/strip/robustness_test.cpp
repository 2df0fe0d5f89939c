// Every escaper takes any bytes. These run them over many generated texts,
// weighted towards the bytes they treat specially, and check what each promises
// of its output rather than exact texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tools/strip/args.h"
#include "tools/strip/css.h"
#include "tools/strip/js.h"
#include "tools/strip/js_context.h"
#include "tools/strip/url.h"

namespace tarn::strip {
namespace {

using testing::args;

// Starts with the empty text, then mixes whole pieces with single random bytes, so that escapes
// and multi-byte characters appear intact as well as cut short. The fixed seed and plain
// remainders, rather than a library distribution, give the same texts on every run.
std::vector<std::string> generatedTexts() {
  static const std::vector<std::string> pieces = {
      "\\", "\"", "'", "<", ">", "&", "/", "+", "-", "--", ":", ";", "(", ")", "{", "}", "[", "]", "%",
      "%4", "%41", "#", "?", " ", "\t", "\r\n", "\f", "\v", std::string(1, '\0'), "\x7f", "\xff", "\xc3",
      "\xe2\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "é", "😀", "\xed\xa0\x80", "a", "Z", "0", "9", "f",
      "\\41", "\\0", "\\FFFFFF", "expression", "mozbinding", "javascript:", "http:", "url(", "*/", "\ufffd"};
  std::mt19937 rng(20240601);
  std::vector<std::string> texts{""};
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    const int length = static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) {
      // One step in four adds a random byte, which often breaks the sequence around it.
      if (rng() % 4 == 0) {
        s += static_cast<char>(rng() % 256);
      } else {
        s += pieces[rng() % pieces.size()];
      }
    }
    texts.push_back(std::move(s));
  }
  return texts;
}

bool holdsAny(std::string_view s, std::string_view bytes) { return s.find_first_of(bytes) != std::string_view::npos; }
bool holdsLineSeparator(std::string_view s) {
  return s.find("\xe2\x80\xa8") != std::string_view::npos || s.find("\xe2\x80\xa9") != std::string_view::npos;
}
// Accepts letters, digits, the four marks - . _ ~, the bytes in alsoAllowed and complete %XX
// groups. A percent sign without two hex digits makes the whole text fail.
bool isPercentEncoded(std::string_view s, std::string_view alsoAllowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    // The length test comes first, so the two digits are not read past the end: for "%4" i + 2 is
    // 2, equal to the size, and the text is refused.
    if (c != '%' || i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
        !isHex(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
    // Steps over the two digits; the loop's own increment passes the percent sign.
    i += 2;
  }
  return true;
}

TEST(Escapers, KeepTheirPromisesOnAnyBytes) {
  // The lengths are given because both lists begin with a NUL, at which a plain C string would
  // end.
  const std::string_view jsUnsafe("\0\"'<>&+\n\r", 9);
  const std::string_view cssUnsafe("\0\t\n\f\r\"&'()+/:;<>{}", 18);
  for (const std::string& in : generatedTexts()) {
    const std::vector<Value> a = args(in);
    SCOPED_TRACE(::testing::PrintToString(in));

    const std::string js = jsStrEscaper(a).str();
    EXPECT_FALSE(holdsAny(js, jsUnsafe));
    EXPECT_FALSE(holdsLineSeparator(js));

    const std::string regexp = jsRegexpEscaper(a).str();
    // An empty result would turn the surrounding slashes into a line comment.
    EXPECT_FALSE(regexp.empty());
    EXPECT_FALSE(holdsAny(regexp, jsUnsafe));

    const std::string value = jsValEscaper(a).str();
    EXPECT_TRUE(nlohmann::json::accept(value)) << value;
    EXPECT_FALSE(holdsAny(value, "<>&"));
    EXPECT_FALSE(holdsLineSeparator(value));

    const std::string css = cssEscaper(a).str();
    // Only the doubled backslash stays; every other listed character is gone.
    EXPECT_FALSE(holdsAny(css, cssUnsafe));
    // The round trip shows that no byte is lost, undecodable ones included.
    EXPECT_EQ(decodeCSS(css), in) << "decoding must undo the escaping";

    // An escape takes at least as many bytes as it yields: \41 is three bytes and gives the single
    // byte A.
    EXPECT_LE(decodeCSS(in).size(), in.size());
    const std::string filtered = cssValueFilter(a).str();
    // ZgotmplZ stands in for a refused value, so the character check applies just to values let
    // through.
    if (filtered != "ZgotmplZ") {
      EXPECT_FALSE(holdsAny(filtered, std::string_view("\0\"'()/;@[\\]`{}", 14)));
    }

    const std::string escaped = urlEscaper(a).str();
    EXPECT_TRUE(isPercentEncoded(escaped, ""));
    // Existing %XX groups must survive: %3C may not become %253C.
    EXPECT_EQ(urlNormalizer(args(escaped)), escaped);
    EXPECT_TRUE(isPercentEncoded(urlNormalizer(a).str(), "!#$&*+,/:;=?@[]"));

    const std::string url = urlFilter(a).str();
    // The filter never edits: it returns the input whole or puts a fixed fragment in its place.
    EXPECT_TRUE(url == in || url == "#ZgotmplZ");

    // Whatever the bytes, the answer has to lie within the range of known contexts.
    EXPECT_LE(nextJSCtx(in, jsCtxUnknown), jsCtxUnknown);
  }
}

}  // namespace
}  // namespace tarn::strip
