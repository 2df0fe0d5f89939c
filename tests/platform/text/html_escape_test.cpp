/*
 * Escapes five characters for HTML, escaping existing entities once more and passing other bytes
 * through, even invalid UTF-8.
 */
#include "platform/text/html_escape.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(HtmlEscape, EscapesTheFiveSpecialCharactersOnly) {
  EXPECT_EQ(HtmlEscape(""), "");
  EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
  EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(HtmlEscape("\xC3\xA9\xFF/?#"), "\xC3\xA9\xFF/?#");
}

}  // namespace
}  // namespace platform::text
