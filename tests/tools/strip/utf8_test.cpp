#include "tools/strip/utf8.h"

#include <gtest/gtest.h>

namespace tarn::strip {
namespace {

struct runeCase {
  std::string in;
  char32_t rune;
  std::size_t width;
};

// Anything that is not one well-formed sequence reads as U+FFFD, one byte wide.
TEST(DecodeRune, FirstAndLastCharacter) {
  const runeCase first[] = {
      {"a", U'a', 1},
      {"é!", U'é', 2},
      {"€", U'€', 3},
      {"😀", U'😀', 4},
      {"\xff", runeError, 1},
      {"\x80", runeError, 1},
      {"\xc3", runeError, 1},          // cut off
      {"\xc3(", runeError, 1},         // bad continuation
      {"\xc0\x80", runeError, 1},      // overlong
      {"\xed\xa0\x80", runeError, 1},  // surrogate
      {"\xf4\x90\x80\x80", runeError, 1},  // past U+10FFFF
      {"\xef\xbf\xbd", runeError, 3},  // a real U+FFFD is three bytes
  };
  for (const auto& c : first) {
    const decodedRune d = decodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }
  const runeCase last[] = {
      {"xa", U'a', 1},
      {"xé", U'é', 2},
      {"x😀", U'😀', 4},
      {"é\xa9", runeError, 1},       // one continuation too many
      {"\x80\x80\x80\x80\x80", runeError, 1},
      {"\xe2\x82", runeError, 1},
      {"\xed\xa0\x80", runeError, 1},
  };
  for (const auto& c : last) {
    const decodedRune d = decodeLastRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }
  EXPECT_EQ(decodeRune("").width, 0u);
  EXPECT_EQ(decodeLastRune("").width, 0u);
}

TEST(AppendRune, EncodesAndReplacesWhatCannotBeEncoded) {
  std::string out;
  for (char32_t r : {char32_t{0}, U'a', U'é', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) appendRune(out, r);
  EXPECT_EQ(out, std::string("\0aé€😀\ufffd\ufffd", 17));
}

}  // namespace
}  // namespace tarn::strip
