/*
 * Checks the transition functions that move the HTML part of the parser from one context to the
 * next. Each takes the current context and the remaining text, and returns the new context with
 * the number of bytes it consumed; a caller goes on from there with the function for the new
 * state. A tag thus passes from tText to tTag, through the attribute name and the '=' to
 * tBeforeValue, and back to tTag or into the content of the element. Contexts are written with ctx
 * and compared whole, so a field left over by mistake fails the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/strip/contexts.h"
#include "tools/strip/transition.h"

namespace tarn::strip {
namespace {

using testing::ctx;

// The expected context and byte count belong together: a right state with a wrong count would make
// the next step start in the wrong place.
struct transitionCase {
  context in;
  std::string_view s;
  context want;
  std::size_t consumed;
};

void expectAll(transitionFn f, std::initializer_list<transitionCase> cases) {
  for (const auto& c : cases) {
    // The trace names the input and the starting context, since failures in all rows come from the
    // same line.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.s)) + " from " + ::testing::PrintToString(c.in));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(f(c.in, c.s), (transitionResult{c.want, c.consumed}));
  }
}

// The error a transition ended in; an empty one when it ended in none.
Error errorOf(const transitionResult& r, std::size_t length) {
  // A failed transition also has to report the whole text as consumed, so that nothing is left to
  // parse.
  EXPECT_EQ(r.c.state, stateError);
  EXPECT_EQ(r.consumed, length);
  return r.c.err ? *r.c.err : Error{};
}

// "a<b" consumes 3 bytes, the tag name included, and a '<' without a name after it stays text, as
// in "a<1b". An end tag such as "</Script>" leads to stateTag without an element, so what follows
// it is not read as script again. In "</1<b>" the failed end tag is passed over and the search
// goes on to "<b", 5 bytes in all.
TEST(TText, FindsTagsCommentsAndEndTags) {
  const context zero;
  const context script = ctx(stateText).with(elementScript);  // any incoming fields are dropped
  expectAll(tText, {
      {zero, "abc", zero, 3},
      {zero, "", zero, 0},
      {zero, "a<b", ctx(stateTag), 3},
      {zero, "a<", zero, 2},
      {zero, "a</", zero, 3},
      {zero, "a<1b", zero, 4},
      {zero, "<!DOCTYPE html>", zero, 15},
      {zero, "<?xml?>", zero, 7},
      {zero, "</Script>", ctx(stateTag), 8},
      {zero, "<Script>", ctx(stateTag).with(elementScript), 7},
      {zero, "<textarea x>", ctx(stateTag).with(elementTextarea), 9},
      {zero, "a < b <title>", ctx(stateTag).with(elementTitle), 12},
      {zero, "</ a>", zero, 5},  // no name right after "</": all text
      {script, "<!--x", ctx(stateHTMLCmt), 4},
      {zero, "<!-", zero, 3},
      {zero, "x<!---->", ctx(stateHTMLCmt), 5},
      {zero, "<<a", ctx(stateTag), 3},
      {zero, "</1<b>", ctx(stateTag), 5},
  });
}

// Only a tag or comment changes the context; when none is found it comes back with its other
// fields intact.
TEST(TText, KeepsTheIncomingContextWhileInText) {
  const context c = ctx(stateText).with(urlPartPreQuery);
  EXPECT_EQ(tText(c, "no tags"), (transitionResult{c, 7}));
}

// '>' leads to the state the element calls for, and the element is kept so that its end tag can be
// recognised later. A name followed by another character is complete and gives stateAfterName. A
// name that reaches the end of the text, like " style", gives stateAttrName, because the next
// piece may continue it. The byte count includes leading white space: " onclick=x" consumes 1 + 7.
TEST(TTag, EndsTheTagOrStartsAnAttribute) {
  expectAll(tTag, {
      {ctx(stateTag), " >", ctx(stateText), 2},
      {ctx(stateTag).with(elementScript), " >", ctx(stateJS).with(elementScript), 2},
      {ctx(stateTag).with(elementStyle), ">x", ctx(stateCSS).with(elementStyle), 1},
      {ctx(stateTag).with(elementTextarea), ">", ctx(stateRCDATA).with(elementTextarea), 1},
      {ctx(stateTag).with(elementTitle), ">", ctx(stateRCDATA).with(elementTitle), 1},
      {ctx(stateTag), "  ", ctx(stateTag), 2},
      {ctx(stateTag).with(urlPartPreQuery), "", ctx(stateTag).with(urlPartPreQuery), 0},
      {ctx(stateTag), " onclick=x", ctx(stateAfterName).with(attrScript), 8},
      {ctx(stateTag), " style=x", ctx(stateAfterName).with(attrStyle), 6},
      {ctx(stateTag), " data-src=x", ctx(stateAfterName).with(attrURL), 9},
      {ctx(stateTag), " xlink:href=x", ctx(stateAfterName).with(attrURL), 11},
      {ctx(stateTag), " xmlns:a=x", ctx(stateAfterName).with(attrURL), 8},
      {ctx(stateTag), " srcset=x", ctx(stateAfterName).with(attrURL), 7},
      {ctx(stateTag), " type=x", ctx(stateAfterName).with(attrNone), 5},
      {ctx(stateTag), " srcdoc=x", ctx(stateAfterName).with(attrNone), 7},
      {ctx(stateTag), " style", ctx(stateAttrName).with(attrStyle), 6},
      {ctx(stateTag).with(elementScript), "src >", ctx(stateAfterName).with(attrURL).with(elementScript), 3},
      // Everything but the element is left behind.
      {ctx(stateTag).with(delimDoubleQuote).with(jsCtxUnknown).with(attrURL), "id>",
       ctx(stateAfterName), 2},
  });
}

// The two messages quote different spans: a missing name shows the text after the white space, "=x
// y", while a bad character in a name shows the whole text with its leading blank.
TEST(TTag, MalformedAttributeNames) {
  const std::string_view eq = " =x y";
  const Error e1 = errorOf(tTag(ctx(stateTag), eq), eq.size());
  EXPECT_EQ(e1.ErrorCode, ErrBadHTML);
  EXPECT_EQ(e1.Description, R"(expected space, attr name, or end of tag, but got "=x y")");

  const std::string_view quote = " a\"b=1";
  const Error e2 = errorOf(tTag(ctx(stateTag), quote), quote.size());
  EXPECT_EQ(e2.ErrorCode, ErrBadHTML);
  EXPECT_EQ(e2.Description, R"("\"" in attribute name: " a\"b=1")");

  // The error context is fresh: nothing of the incoming context survives.
  const transitionResult r = tTag(ctx(stateTag).with(elementScript), "<");
  EXPECT_EQ(r.c.element, elementNone);
  EXPECT_EQ(r.c.state, stateError);
}

// Reaching the end of the text means that the name may still go on, so the state stays. Otherwise
// the character that ended it is left for tAfterName. The attribute kind was settled when the name
// began and is not worked out again from "ref".
TEST(TAttrName, GoesOnOrEnds) {
  const context name = ctx(stateAttrName).with(attrURL).with(elementScript);
  const context after = ctx(stateAfterName).with(attrURL).with(elementScript);
  expectAll(tAttrName, {
      {name, "ref", name, 3},
      {name, "ref=x", after, 3},
      {name, " x", after, 0},
      {name, ">", after, 0},
      {name, "", name, 0},
  });
  const Error e = errorOf(tAttrName(name, "a\"b"), 3);
  EXPECT_EQ(e.ErrorCode, ErrBadHTML);
  EXPECT_EQ(e.Description, R"("\"" in attribute name: "a\"b")");
}

// Only '=' is consumed. Any other character starts the next attribute or ends the tag and is left
// for tTag, which drops the attribute kind still carried here. With nothing but white space the
// decision has to wait for more text.
TEST(TAfterName, ValueOrNextAttribute) {
  const context c = ctx(stateAfterName).with(attrURL).with(elementStyle);
  expectAll(tAfterName, {
      {c, " b", ctx(stateTag).with(attrURL).with(elementStyle), 1},
      {c, "  =", ctx(stateBeforeValue).with(attrURL).with(elementStyle), 3},
      {c, "=", ctx(stateBeforeValue).with(attrURL).with(elementStyle), 1},
      {c, ">", ctx(stateTag).with(attrURL).with(elementStyle), 0},
      {c, " \n ", c, 3},
  });
}

// An opening quote is consumed, but the first character of an unquoted value is not, as it belongs
// to the value: "x" consumes 0 bytes. The attribute kind is gone from the result because the new
// state now expresses it; it is kept only while the value has not begun.
TEST(TBeforeValue, TakesTheDelimiterAndTheValueState) {
  expectAll(tBeforeValue, {
      {ctx(stateBeforeValue).with(attrURL), " 'x'", ctx(stateURL).with(delimSingleQuote), 2},
      {ctx(stateBeforeValue), "x", ctx(stateAttr).with(delimSpaceOrTagEnd), 0},
      {ctx(stateBeforeValue).with(attrScript), "\"a()\"", ctx(stateJS).with(delimDoubleQuote), 1},
      {ctx(stateBeforeValue).with(attrStyle).with(elementTitle), "\t>",
       ctx(stateCSS).with(delimSpaceOrTagEnd).with(elementTitle), 1},
      {ctx(stateBeforeValue).with(attrURL), "  ", ctx(stateBeforeValue).with(attrURL), 2},
  });
}

// The count includes the three bytes of "-->", so "x-->y" gives 4 and the y is read as text.
// Without an end the whole piece is consumed and the comment stays open.
TEST(THTMLCmt, EndsAtTheFirstCommentEnd) {
  const context cmt = ctx(stateHTMLCmt);
  expectAll(tHTMLCmt, {
      {cmt, "x-->y", context{}, 4},
      {cmt, ">", cmt, 1},  // "<!-->" does not close
      {cmt, "-->", context{}, 3},  // "<!---->" does
      {cmt, "-- >", cmt, 4},
      {cmt, "a-->b-->", context{}, 4},
  });
}

// Consumption stops right before "</", so that the end tag itself is read afterwards as ordinary
// markup: "a</SCRIPT>" gives 1. A failed candidate does not end the search: in "</sc</StYlE" the
// first one is passed over and the match is at 4.
TEST(TSpecialTagEnd, FindsTheEndTagInAnyCase) {
  const context script = ctx(stateJS).with(elementScript);
  const context title = ctx(stateRCDATA).with(elementTitle);
  expectAll(tSpecialTagEnd, {
      {script, "a</SCRIPT>", context{}, 1},
      {script, "a</scripts>", context{}, 1},  // a prefix test
      {script, "</scrip", script, 7},
      {script, "< /script>", script, 10},
      {script, "x</style>", script, 9},
      {ctx(stateCSS).with(elementStyle), "</sc</StYlE", context{}, 4},
      {title, "a</T\u0130TLE>", context{}, 1},  // U+0130 lowers to 'i'
      {title, "a</t\xffitle>", title, 10},
      {ctx(stateRCDATA).with(elementTextarea), "<</textarea", context{}, 1},
      {ctx(stateText), "a</script>", ctx(stateText), 10},  // no element: all of it
      // Whatever the state, only the element counts.
      {ctx(stateJSDqStr).with(elementScript), "\"</script>", context{}, 1},
  });
}

// tAttr goes past the quote in its text although the context names it as the delimiter. tError
// keeps the incoming error as it is, so the first one is what gets reported.
TEST(TAttrAndTError, ConsumeEverything) {
  const context attr = ctx(stateAttr).with(delimDoubleQuote);
  EXPECT_EQ(tAttr(attr, "a\"b>"), (transitionResult{attr, 4}));
  const transitionResult err = tTag(ctx(stateTag), "=");
  EXPECT_EQ(tError(err.c, "<b>"), (transitionResult{err.c, 3}));
}

}  // namespace
}  // namespace tarn::strip
