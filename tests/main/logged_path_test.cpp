#include "main/logged_path.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(LoggedPath, ControlCharactersAreWrittenOutEverythingElseStays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/srv/site/a.txt", "/srv/site/a.txt"},
      {"C:\\site\\docs\\index.html", "C:\\site\\docs\\index.html"},
      {"/a\nb", "/a\\x0ab"},
      {"/a\r\n2026/01/01 00:00:00 Tarn serve file /x", "/a\\x0d\\x0a2026/01/01 00:00:00 Tarn serve file /x"},
      {std::string("/nul\0tab\t", 9), "/nul\\x00tab\\x09"},
      {"/del\x7f", "/del\\x7f"},
      {"", ""},
      // C1 controls, NEL among them, which some viewers take as a line end.
      {"/a\xc2\x85" "2026/01/01 00:00:00 Tarn serve file /x", "/a\\xc2\\x852026/01/01 00:00:00 Tarn serve file /x"},
      {"/\xc2\x80\xc2\x9f", "/\\xc2\\x80\\xc2\\x9f"},
      // Line and paragraph separators.
      {"/a\xe2\x80\xa8" "b\xe2\x80\xa9", "/a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      // Bidirectional controls: an override that would show "txt.exe" as "exe.txt".
      {"/x\xe2\x80\xaetxt.exe", "/x\\xe2\\x80\\xaetxt.exe"},
      {"/\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "/\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"/\xe2\x81\xa6\xe2\x81\xa9", "/\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"/\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "/\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
      // Their neighbours are ordinary text: U+00A0, U+2027, U+202F, U+2065,
      // U+206A, U+061B.
      {"/\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "/\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.in), c.out) << c.in;
}

// A byte above 0x7F that begins no character is a control of its own to a
// viewer that reads the line as Latin-1 or takes 8-bit controls (0x85 ends a
// line, 0x9B begins an escape sequence), so none may be written raw.
TEST(LoggedPath, LoneBytesAboveAsciiAreWrittenOut) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const std::string raw(1, static_cast<char>(b));
    const std::string escaped = std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    EXPECT_EQ(LoggedPath("/x" + raw + "y"), "/x" + escaped + "y") << std::hex << b;
    EXPECT_EQ(LoggedPath("/x" + raw), "/x" + escaped) << std::hex << b;
  }
}

TEST(LoggedPath, BytesOutsideWellFormedUtf8AreWrittenOutTextStays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Well-formed text of every length stays: é, €, CJK, an emoji, and the
      // first and last characters of each length that is not a control.
      {"/caf\xc3\xa9/\xe2\x82\xac/\xe6\xbc\xa2\xe5\xad\x97/\xf0\x9f\x98\x80",
       "/caf\xc3\xa9/\xe2\x82\xac/\xe6\xbc\xa2\xe5\xad\x97/\xf0\x9f\x98\x80"},
      {"/\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "/\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // The two sides of the surrogates: U+D7FF and U+E000.
      {"/\xed\x9f\xbf\xee\x80\x80", "/\xed\x9f\xbf\xee\x80\x80"},

      // Cut short at the end of the path, and before ASCII.
      {"/\xc3", "/\\xc3"},
      {"/\xc2", "/\\xc2"},  // a C1 control's lead
      {"/\xe2\x82", "/\\xe2\\x82"},
      {"/\xe2\x80", "/\\xe2\\x80"},  // the lead of a separator or a bidirectional control
      {"/\xf0\x9f\x98", "/\\xf0\\x9f\\x98"},
      {"/\xc3.txt", "/\\xc3.txt"},
      {"/\xe2\x82/a", "/\\xe2\\x82/a"},
      {"/\xf0\x9f\x98" "a", "/\\xf0\\x9f\\x98a"},
      {"/caf\xc3\xa9 \xe2\x80\x94 \xe2", "/caf\xc3\xa9 \xe2\x80\x94 \\xe2"},
      // Cut short by the start of another character, which is kept.
      {"/\xe2\x82\xe2\x82\xac", "/\\xe2\\x82\xe2\x82\xac"},
      {"/\xf0\x9f\xc3\xa9", "/\\xf0\\x9f\xc3\xa9"},
      {"/\xc3\xf0\x9f\x98\x80", "/\\xc3\xf0\x9f\x98\x80"},
      {"/\xc2\xc2\x85", "/\\xc2\\xc2\\x85"},  // and a control after it is still written out
      // One continuation byte too many.
      {"/\xc3\xa9\xa9", "/\xc3\xa9\\xa9"},
      {"/\xf0\x9f\x98\x80\x80", "/\xf0\x9f\x98\x80\\x80"},

      // Overlong forms: "/" and "." in two bytes, and the first and last
      // overlong form of each length.
      {"/\xc0\x80", "/\\xc0\\x80"},
      {"/\xc0\xaf..\xc0\xae\xc0\xae", "/\\xc0\\xaf..\\xc0\\xae\\xc0\\xae"},
      {"/\xc1\xbf", "/\\xc1\\xbf"},
      {"/\xe0\x80\x80", "/\\xe0\\x80\\x80"},
      {"/\xe0\x9f\xbf", "/\\xe0\\x9f\\xbf"},
      {"/\xf0\x80\x80\x80", "/\\xf0\\x80\\x80\\x80"},
      {"/\xf0\x8f\xbf\xbf", "/\\xf0\\x8f\\xbf\\xbf"},
      // Surrogates: the first, the last, and a pair each written on its own.
      {"/\xed\xa0\x80", "/\\xed\\xa0\\x80"},
      {"/\xed\xbf\xbf", "/\\xed\\xbf\\xbf"},
      {"/\xed\xa0\xbd\xed\xb8\x80", "/\\xed\\xa0\\xbd\\xed\\xb8\\x80"},
      // Above U+10FFFF, and the old five- and six-byte forms.
      {"/\xf4\x90\x80\x80", "/\\xf4\\x90\\x80\\x80"},
      {"/\xf5\x80\x80\x80", "/\\xf5\\x80\\x80\\x80"},
      {"/\xf7\xbf\xbf\xbf", "/\\xf7\\xbf\\xbf\\xbf"},
      {"/\xf8\x88\x80\x80\x80", "/\\xf8\\x88\\x80\\x80\\x80"},
      {"/\xfc\x84\x80\x80\x80\x80", "/\\xfc\\x84\\x80\\x80\\x80\\x80"},

      // Mixed: text, stray bytes, controls and a line break in one path.
      {"/\xc3\xbc \xff", "/\xc3\xbc \\xff"},
      {"/caf\xc3\xa9\x85\xe2\x82\xac\x9b[31m\xf0\x9f\x98\x80\xc2\x85\n\xe6\xbc",
       "/caf\xc3\xa9\\x85\xe2\x82\xac\\x9b[31m\xf0\x9f\x98\x80\\xc2\\x85\\x0a\\xe6\\xbc"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(AppendLoggedPath, AddsToTheLineAlreadyThere) {
  std::string line = "Tarn file ";
  AppendLoggedPath(line, "/a\nb");
  line += " does not exist";
  AppendLoggedPath(line, "");
  EXPECT_EQ(line, "Tarn file /a\\x0ab does not exist");
}

}  // namespace
}  // namespace quillet
