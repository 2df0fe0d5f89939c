#include "platform/responder/listing.h"

#include <gtest/gtest.h>

namespace platform::responder {
namespace {

TEST(ListingBody, EmptyFolder) { EXPECT_EQ(ListingBody({}), "<pre>\n</pre>\n"); }

TEST(ListingBody, SortsByBytesAndEscapesLinksAndNames) {
  std::vector<DirEntry> entries = {
      {"b.txt", false},
      {"\xC3\xA9t\xC3\xA9", false},  // above every ASCII name in byte order
      {"sub", true},
      {"a b&c", false},
      {"Z", false},  // capitals sort before small letters
      {"x:y", false},
      {"c:d", true},
      {"<script>", false},
      {"it's \"q\"", false},
      {"100%?#", false},
  };
  EXPECT_EQ(ListingBody(entries),
            "<pre>\n"
            "<a href=\"100%25%3F%23\">100%?#</a>\n"
            "<a href=\"%3Cscript%3E\">&lt;script&gt;</a>\n"
            "<a href=\"Z\">Z</a>\n"
            "<a href=\"a%20b%26c\">a b&amp;c</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"./c:d/\">c:d/</a>\n"
            "<a href=\"it%27s%20%22q%22\">it&#39;s &#34;q&#34;</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"./x:y\">x:y</a>\n"
            "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
            "</pre>\n");
}

TEST(ListingBody, ColonAfterAnEscapeStillGetsThePrefix) {
  // "a/b:c" cannot be a real name, but if one came in the escaped slash must
  // not hide the colon from the scheme check.
  EXPECT_EQ(ListingBody({{"a/b:c", false}}), "<pre>\n<a href=\"./a%2Fb:c\">a/b:c</a>\n</pre>\n");
}

}  // namespace
}  // namespace platform::responder
