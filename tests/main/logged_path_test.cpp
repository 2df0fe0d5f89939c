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
      {"/\xc3\xbc \xff", "/\xc3\xbc \xff"},  // bytes above 127 are text, not control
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
      // U+206A, U+061B, and lead bytes cut short at the end.
      {"/\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "/\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
      {"/caf\xc3\xa9 \xe2\x80\x94 \xe2", "/caf\xc3\xa9 \xe2\x80\x94 \xe2"},
      {"/\xc2", "/\xc2"},
      {"/\xe2\x80", "/\xe2\x80"},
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
