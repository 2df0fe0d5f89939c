/*
 * Checks that stripping removes tags, comments and the bodies of script and style elements while
 * leaving the other bytes, entities included, as they were. The table fixes exact results, and the
 * later tests check properties that hold beyond it: the output is a subsequence of the input, and
 * owned and borrowed inputs strip alike. Inputs with no markup, or with one kept run, must come
 * back without a copy, so the tests compare data pointers and keep the source strings alive.
 */
#include "tools/strip/strip_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/strip/markup_texts.h"

namespace tarn::strip {
namespace {

using namespace std::string_literals;

TEST(StripTags, KeepsOnlyWhatAReaderSees) {
  // A '<' counts as markup only if what follows can open a tag, so "I <3" stays. A script body
  // ends at the first "</script", even inside quotes: in "var a='</script>';</script>b" the rest
  // "';" is text, the second end tag is dropped and "';b" remains. Textarea and title bodies are
  // kept as text. Cases with a NUL byte use the s suffix, since a plain literal would end there.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Hello, World!", "Hello, World!"},
      {"<b>bold</b> text", "bold text"},
      {"I <3 Ponies!", "I <3 Ponies!"},
      {"a<1b", "a<1b"},
      {"<div title='1>2'>x</div>", "x"},
      {"<p class=x>y</p>", "y"},
      {"<p class=x\ty>z</p>", "z"},
      {"<!DOCTYPE html><p>x</p>", "<!DOCTYPE html>x"},
      {"<br/>y", "y"},
      {"a<!-- c -->b", "ab"},
      {"a<!-- open", "a"},
      {"x <!--", "x <!--"},
      {"a<b", "a<b"},
      {"a</", "a</"},
      {"<script>alert(1)</script>after", "after"},
      {"<SCRIPT>x</SCRIPT>y", "y"},
      {"<script>var a='</script>';</script>b", "';b"},
      {"<script>if (a<b) x='<!--'</script>c", "c"},
      {"<style>p{color:red}</style>s", "s"},
      {"<textarea>x<y</textarea>z", "xz"},
      {"<title>T&amp;C</title>", "T&amp;C"},
      {"<title>a</t\u0130tle>b", "ab"},
      {"<p>a<b</p>", "a"},
      {"<a x=1 =>b", ""},
      {"<a b='c", ""},
      {"<a b=\"c\" d=e f>g", "g"},
      {"<a href=x>link</a>", "link"},
      {"<img src=\"a\"/>", ""},
      {"x<a\"b>y", "x"},  // malformed: the cut comes where the error begins
      {"&amp; &lt;", "&amp; &lt;"},
      {"a\0b<i>c</i>"s, "a\0bc"s},
      {"\xff<b>\xfe", "\xff\xfe"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTags(Text(c.in)), c.want) << c.in;
}

TEST(StripTags, TextWithoutMarkupComesBackWithoutACopy) {
  for (const std::string in : {"Hello, World!", "I <3 Ponies!", "x <!--", "a<b", "<b"}) {
    const Text out = StripTags(Text(in));
    EXPECT_FALSE(out.owns()) << in;
    EXPECT_EQ(out.view().data(), in.data()) << in;
  }
  // An owned input is handed back as it is.
  std::string owned = "plain text, long enough not to be stored inline";
  // Moving a heap-stored string hands over its buffer, so the address noted here must still be the
  // address of the result.
  const char* bytes = owned.data();
  Text out = StripTags(Text(std::move(owned)));
  EXPECT_EQ(out.view().data(), bytes);
  // One run of kept text is not copied either: borrowed, or cut from the owned input.
  const std::string wrapped = "<p>one run of text</p>";
  EXPECT_EQ(StripTags(Text(wrapped)), "one run of text");
  EXPECT_FALSE(StripTags(Text(wrapped)).owns());
  // The temporary copy makes the input owned, which exercises the path where the kept run is cut
  // from the owned string.
  EXPECT_EQ(StripTags(Text(std::string(wrapped))), "one run of text");
}

// Whatever the input, the result is made of the input's bytes, in order.
bool isSubsequence(std::string_view part, std::string_view whole) {
  // Greedy matching is enough: i moves on only when the next wanted byte appears. For "ac" in
  // "abc" it goes to 1 at 'a', stays at 'b' and reaches 2 at 'c'. An empty part matches any input.
  std::size_t i = 0;
  for (const char b : whole) {
    if (i < part.size() && part[i] == b) ++i;
  }
  return i == part.size();
}

TEST(StripTags, AnyInputGivesAShorterSelection) {
  for (const std::string& in : testing::markupTexts()) {
    const std::string out = StripTags(Text(in)).str();
    EXPECT_TRUE(isSubsequence(out, in)) << ::testing::PrintToString(in) << " -> " << ::testing::PrintToString(out);
    // The same text owned or borrowed strips alike.
    EXPECT_EQ(StripTags(Text(std::string(in))), out);
  }
}

TEST(StripTags, LongNestedAndUnterminatedMarkup) {
  std::string nested;
  // Each round leaves only its 'x', hence 20000 bytes in the result.
  for (int i = 0; i < 20000; ++i) nested += "<div a=\"1\"><b>x";
  EXPECT_EQ(StripTags(Text(nested)).size(), 20000u);

  const std::string unterminated = "<a title='" + std::string(200000, 'x');
  EXPECT_EQ(StripTags(Text(unterminated)), "");
  const std::string openComment = "text<!--" + std::string(200000, '-');
  EXPECT_EQ(StripTags(Text(openComment)), "text");
  // The leading tag forces real stripping, after which no '<' is followed by a name, so all of
  // them are kept. Scanning to the end again from each one would cost about 20 billion steps.
  const std::string manyLessThans = "<b>" + std::string(200000, '<');
  EXPECT_EQ(StripTags(Text(manyLessThans)), std::string(200000, '<'));
}

}  // namespace
}  // namespace tarn::strip
