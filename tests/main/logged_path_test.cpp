#include "main/logged_path.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(LoggedPath, ControlBytesAreWrittenOutEverythingElseStays) {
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
