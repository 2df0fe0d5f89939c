// Generated texts for property tests: random bytes, markup-heavy text (tags,
// attributes, comments, raw-text elements, script and style syntax) and
// invalid UTF-8. The same seed gives the same texts on every run.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace tarn::strip::testing {

inline std::vector<std::string> markupTexts(std::size_t count = 3000, unsigned seed = 20240611) {
  static const std::vector<std::string> pieces = {
      "<", ">", "</", "/>", "<!--", "-->", "--", "<!", "<?", "=", "\"", "'", "`", " ", "\t", "\n", "\f", "\r",
      "\v", "&", "&amp;", "+", "a", "B", "x1", "-", ":", "/", "*", "/*", "*/", "//", "\\", "[", "]", "(", ")",
      "#", "?", "url(", "<script>", "</script>", "<SCRIPT", "<style>", "</style>", "<textarea>", "</textarea>",
      "<title>", "</title>", "<a href=", " onclick=", " style=", " src='", " title=\"", "<b>", "</b>", "<p ",
      "x=1 ", "\xc4\xb0", "\xe2\x80\xa8", "\xef\xb7\x90", "\xef\xbf\xbe", "\xff", "\xc3", "\xe2\x80", "\xed\xa0\x80",
      "é", "😀", std::string(1, '\0'), "return ", "x = ", "/a/", "expression", "javascript:"};
  std::mt19937 rng(seed);
  std::vector<std::string> texts{""};
  for (std::size_t n = 0; n < count; ++n) {
    std::string s;
    const int length = static_cast<int>(rng() % 40);
    const bool randomBytes = n % 5 == 0;
    for (int i = 0; i < length; ++i) {
      if (randomBytes || rng() % 6 == 0) {
        s += static_cast<char>(rng() % 256);
      } else {
        s += pieces[rng() % pieces.size()];
      }
    }
    texts.push_back(std::move(s));
  }
  return texts;
}

}  // namespace tarn::strip::testing
