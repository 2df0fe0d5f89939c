/*
 * Checks how replaceRunes owns and copies text while it asks a callback about each character. An
 * empty answer keeps the character, any other takes its place.
 */
#include "tools/strip/replace_runes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tarn::strip {
namespace {

TEST(ReplaceRunes, NothingReplacedHandsAnOwnedInputBackOwned) {
  std::string in = "owned text with nothing to replace, long enough to be on the heap";
  const char* const bytes = in.data();
  const Text out = replaceRunes(Text(std::move(in)), [](decodedRune) { return std::string_view(); });
  EXPECT_TRUE(out.owns());
  EXPECT_EQ(out.view().data(), bytes);
}

TEST(ReplaceRunes, AnAnswerIsCopiedBeforeTheNextCharacterIsAskedAbout) {
  // One buffer serves every answer, as htmlReplacer's numeric references do.
  std::string scratch;
  // é is two bytes and 233, while \xFF decodes to 65533 with width 1. The literal is split because
  // b would otherwise extend the hex escape.
  const Text out = replaceRunes(Text("a\xC3\xA9\xFF" "b"), [&](decodedRune d) -> std::string_view {
    if (d.rune == U'b') return {};
    scratch = "[" + std::to_string(static_cast<unsigned>(d.rune)) + "/" + std::to_string(d.width) + "]";
    return scratch;
  });
  EXPECT_EQ(out, "[97/1][233/2][65533/1]b");
}

}  // namespace
}  // namespace tarn::strip
