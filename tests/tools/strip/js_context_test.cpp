/*
 * Checks how the text in front of a slash decides whether the slash opens a regexp or divides.
 * nextJSCtx takes that text and the context before it, and hands that context back when the text
 * is blank. The keyword set is reached through a pointer that start-up must have filled before the
 * tests run.
 */
#include "tools/strip/js_context.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::strip {
namespace {

TEST(NextJSCtx, JudgesTheSlashByWhatComesBefore) {
  // The last token decides. Plus and minus signs count by run: x++ is an even run, a postfix step
  // that ends a value, while x--- leaves one minus over as an operator. A dot after a digit ends a
  // number, and 1in is read as one word, not as the keyword in.
  const std::pair<std::string, jsCtx> cases[] = {
      {"x =", jsCtxRegexp},
      {"(", jsCtxRegexp},
      {"return", jsCtxRegexp},
      {"x.typeof", jsCtxRegexp},
      {"a ?", jsCtxRegexp},
      {"}", jsCtxRegexp},
      {"!", jsCtxRegexp},
      {"x", jsCtxDivOp},
      {"x)", jsCtxDivOp},
      {"x]", jsCtxDivOp},
      {"42", jsCtxDivOp},
      {"Return", jsCtxDivOp},
      {"returns", jsCtxDivOp},
      {"1in", jsCtxDivOp},
      {"x in", jsCtxRegexp},
      {"'a'", jsCtxDivOp},
      {"\"a\"", jsCtxDivOp},
      {"x++", jsCtxDivOp},
      {"x+", jsCtxRegexp},
      {"x+ +", jsCtxRegexp},
      {"x---", jsCtxRegexp},
      {"-", jsCtxRegexp},
      {"--", jsCtxDivOp},
      {"42.", jsCtxDivOp},
      {"a.", jsCtxRegexp},
      {".", jsCtxRegexp},
      {"x\u2028", jsCtxDivOp},
      {"x =\u2029 \n", jsCtxRegexp},
      {"x\v", jsCtxDivOp},  // VT is not trimmed
      {"é", jsCtxDivOp},
      {"x\xff", jsCtxDivOp},
      {"=\xff", jsCtxDivOp},  // an undecodable byte ends the trimming
      {"void", jsCtxRegexp},
      {"x.void", jsCtxRegexp},
      {"$void", jsCtxDivOp},
      {"/", jsCtxDivOp},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(nextJSCtx(in, jsCtxUnknown), want) << in;
    EXPECT_EQ(nextJSCtx(in, jsCtxRegexp), want) << in;
  }
  // A bare x gives jsCtxDivOp, so a regexp answer here must come from the operator.
  for (char op : std::string("!%&(*,:;<=>?[^{|}~")) {
    EXPECT_EQ(nextJSCtx(std::string("x") + op, jsCtxUnknown), jsCtxRegexp) << op;
  }
}

TEST(NextJSCtx, NothingToJudgeGivesThePrecedingContextBack) {
  for (const char* in : {"", " \t\n\f\r", "\u2028\u2029"}) {
    for (jsCtx preceding : {jsCtxRegexp, jsCtxDivOp, jsCtxUnknown}) {
      EXPECT_EQ(nextJSCtx(in, preceding), preceding) << in;
    }
  }
}

TEST(RegexpPrecederKeywords, ExactlyTheFourteenWords) {
  ASSERT_NE(regexpPrecederKeywords, nullptr);
  // The size rules out extra words, the loop below missing ones.
  EXPECT_EQ(regexpPrecederKeywords->size(), 14u);
  for (const char* word : {"break", "case", "continue", "delete", "do", "else", "finally", "in", "instanceof",
                           "return", "throw", "try", "typeof", "void"}) {
    EXPECT_TRUE(regexpPrecederKeywords->contains(word)) << word;
  }
  EXPECT_FALSE(regexpPrecederKeywords->contains("Return"));
  EXPECT_FALSE(regexpPrecederKeywords->contains("new"));
}

TEST(IsJSIdentPart, AsciiOnly) {
  for (char32_t r : {U'$', U'_', U'0', U'9', U'a', U'z', U'A', U'Z'}) EXPECT_TRUE(isJSIdentPart(r));
  // In ASCII @, [, ` and { sit right beside the letter ranges, so a bound that is off by one shows
  // here.
  for (char32_t r : {U'-', U' ', U'@', U'`', U'[', U'{', U'é', char32_t{0xFFFD}}) EXPECT_FALSE(isJSIdentPart(r));
}

}  // namespace
}  // namespace tarn::strip
