/*
 * Checks the state machine that follows URLs, scripts and styles through text. A transition takes
 * the current context and the remaining text, and returns the new context with the number of bytes
 * it read. A caller picks the function by the state, drops the bytes read and repeats until no
 * text is left. Most tests check one step at a time, one compares tCSSStr with a simpler model,
 * and the last walks whole texts from every state.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/strip/contexts.h"
#include "tools/strip/css.h"
#include "tools/strip/fault.h"
#include "tools/strip/markup_texts.h"
#include "tools/strip/transition.h"

namespace tarn::strip {
namespace {

using testing::ctx;

// One step: in is the context before it, want the full context after it, and consumed the bytes of
// s it read. Text behind that point belongs to the next step.
struct transitionCase {
  context in;
  std::string_view s;
  context want;
  std::size_t consumed;
};

void expectAll(transitionFn f, std::initializer_list<transitionCase> cases) {
  for (const auto& c : cases) {
    // The leading :: reaches the test library, because a plain testing:: here means the project's
    // own helper namespace.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.s)) + " from " + ::testing::PrintToString(c.in));
    EXPECT_EQ(f(c.in, c.s), (transitionResult{c.want, c.consumed}));
  }
}

struct errorCase {
  context in;
  std::string_view s;
  ErrorCode code;
  std::string description;
};

void expectErrors(transitionFn f, std::initializer_list<errorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.s)));
    const transitionResult r = f(c.in, c.s);
    // An error uses up all the text, so a caller's loop ends instead of going on from a broken
    // context.
    EXPECT_EQ(r.consumed, c.s.size());
    EXPECT_EQ(r.c.state, stateError);
    // A fresh context: only the error is carried.
    EXPECT_EQ(r.c.delim, delimNone);
    EXPECT_EQ(r.c.element, elementNone);
    // Has to be fatal, since the lines below read through the pointer.
    ASSERT_NE(r.c.err, nullptr);
    EXPECT_EQ(r.c.err->ErrorCode, c.code);
    // The transition sees a piece of text and not its place in the source, so it leaves the line
    // at 0.
    EXPECT_EQ(r.c.err->Line, 0);
    EXPECT_EQ(r.c.err->Description, c.description);
  }
}

TEST(TURL, TracksThePartOfTheURL) {
  const context url = ctx(stateURL).with(delimDoubleQuote);
  const context pre = ctx(stateURL).with(delimDoubleQuote).with(urlPartPreQuery);
  const context query = ctx(stateURL).with(delimDoubleQuote).with(urlPartQueryOrFrag);
  // The part moves forward only: none, then pre-query, then query or fragment. Leading white space
  // leaves it at none, but a blank after the URL has begun changes nothing either. In "a?b" the ?
  // moves it on, and the whole text is read in one step.
  expectAll(tURL, {
      {url, "", url, 0},
      {url, " \t\n\f\r", url, 5},
      {url, "\v", pre, 1},  // VT is not white space
      {url, "/a/b", pre, 4},
      {url, "a?b", query, 3},
      {url, "#", query, 1},
      {pre, "x/y", pre, 3},
      {pre, " ", pre, 1},
      {pre, "&x=1?", query, 5},
      {query, "abc", query, 3},
      {query, "", query, 0},
  });
}

TEST(TJS, StringsCommentsRegexpsAndDivision) {
  // With no jsCtx named, the context expects a regexp, as the case "/a/" from js shows.
  const context js = ctx(stateJS);
  const context div = ctx(stateJS).with(jsCtxDivOp);
  const context unknown = ctx(stateJS).with(jsCtxUnknown);
  const context inAttr = ctx(stateJS).with(delimSingleQuote).with(elementScript);
  expectAll(tJS, {
      {js, "x = a / b", js, 7},
      {js, "return /a/", ctx(stateJSRegexp), 8},
      {js, "/a/", ctx(stateJSRegexp), 1},
      {div, "  / 2", js, 3},
      {unknown, "x / 2", js, 3},
      {js, "a // c", ctx(stateJSLineCmt).with(jsCtxDivOp), 4},
      {js, "x = /* c", ctx(stateJSBlockCmt), 6},
      {unknown, "/*", ctx(stateJSBlockCmt).with(jsCtxUnknown), 2},
      {div, "a + \"s", ctx(stateJSDqStr), 5},
      {unknown, "'s", ctx(stateJSSqStr), 1},
      {js, "f(x)", div, 4},
      {js, "x +", js, 3},
      {unknown, "  \n", unknown, 3},
      {inAttr, "a'", ctx(stateJSSqStr).with(delimSingleQuote).with(elementScript), 2},
  });
  // A lone slash with nothing before it to settle its meaning is an error. The message quotes the
  // text from the slash on, without the leading blank, and cuts it after 32 characters.
  expectErrors(tJS, {
      {unknown, "/a", ErrSlashAmbig, R"('/' could start a division or regexp: "/a")"},
      {unknown, " /0123456789012345678901234567890123456789",
       ErrSlashAmbig, R"('/' could start a division or regexp: "/0123456789012345678901234567890")"},
  });
}

TEST(TJSDelimited, EndsAtTheUnescapedDelimiter) {
  const context dq = ctx(stateJSDqStr).with(elementScript);
  const context sq = ctx(stateJSSqStr);
  const context re = ctx(stateJSRegexp).with(delimDoubleQuote);
  // A finished string or regexp is a value, so a slash behind it divides.
  const context after = ctx(stateJS).with(jsCtxDivOp);
  // A backslash hides the next character, so a\"b" ends at its second quote, after 5 bytes. In a
  // regexp a slash between brackets does not end it: [/]/ is read for 4 bytes. Brackets mean
  // nothing inside a string, which is why the quote in ['"] closes it after 3. The delimiter and
  // the element around the script carry over.
  expectAll(tJSDelimited, {
      {dq, "abc", dq, 3},
      {dq, R"(a\"b"c)", ctx(stateJS).with(jsCtxDivOp).with(elementScript), 5},
      {dq, R"(['"])", ctx(stateJS).with(jsCtxDivOp).with(elementScript), 3},
      {sq, R"(it\'s' x)", after, 6},
      {sq, R"(\\')", after, 3},
      {sq, "\"'", after, 2},
      {re, "[/]/x", ctx(stateJS).with(jsCtxDivOp).with(delimDoubleQuote), 4},
      {re, R"(a\/b/)", ctx(stateJS).with(jsCtxDivOp).with(delimDoubleQuote), 5},
      {re, "[]]/", ctx(stateJS).with(jsCtxDivOp).with(delimDoubleQuote), 4},
      {re, R"([\]]/)", ctx(stateJS).with(jsCtxDivOp).with(delimDoubleQuote), 5},
      {re, "]/", ctx(stateJS).with(jsCtxDivOp).with(delimDoubleQuote), 2},
      {re, "a[b]c", re, 5},
  });
  // A backslash as the last byte hides a character that is not there, and an open bracket leaves
  // it undecided whether a later slash ends the regexp. Both are errors, because the next piece of
  // text could not be judged.
  expectErrors(tJSDelimited, {
      {dq, "a\\", ErrPartialEscape, R"(unfinished escape sequence in JS string: "a\\")"},
      {sq, "\\\\\\", ErrPartialEscape, R"(unfinished escape sequence in JS string: "\\\\\\")"},
      // The message says "string" for a regular expression too.
      {re, "x\\", ErrPartialEscape, R"(unfinished escape sequence in JS string: "x\\")"},
      {re, "[a", ErrPartialCharset, R"(unfinished JS regexp charset: "[a")"},
      {re, "[/", ErrPartialCharset, R"(unfinished JS regexp charset: "[/")"},
  });
}

TEST(TBlockCmt, EndsAfterTheCommentEnd) {
  const context js = ctx(stateJSBlockCmt).with(jsCtxDivOp);
  const context css = ctx(stateCSSBlockCmt).with(elementStyle);
  expectAll(tBlockCmt, {
      {js, "x*/y", ctx(stateJS).with(jsCtxDivOp), 3},
      {js, "*/", ctx(stateJS).with(jsCtxDivOp), 2},
      {js, "* /", js, 3},
      {css, "a*/*/", ctx(stateCSS).with(elementStyle), 3},
      {css, "", css, 0},
  });
}

TEST(TLineCmt, StopsBeforeTheLineEnd) {
  const context js = ctx(stateJSLineCmt);
  const context css = ctx(stateCSSLineCmt);
  // The count excludes the line end, which the next step reads as ordinary code. The two languages
  // differ: U+2028 and U+2029 end a script comment but not a style one, and a form feed does the
  // reverse. In the longest case 3 + 2 + 1 bytes are passed before the newline, since \xe2\x80
  // alone is not a separator.
  expectAll(tLineCmt, {
      {js, "x\ny", ctx(stateJS), 1},
      {js, "x\ry", ctx(stateJS), 1},
      {js, "ab\u2028", ctx(stateJS), 2},
      {js, "\u2029", ctx(stateJS), 0},
      {js, "\xe2\x80\xa7\xe2\x80x\n", ctx(stateJS), 6},  // U+2027 and a cut sequence end nothing
      {js, "a\fb", js, 3},
      {css, "a\fb", ctx(stateCSS), 1},
      {css, "a\r\n", ctx(stateCSS), 1},
      {css, "a\u2028b", css, 5},
  });
}

TEST(CommentAndStringTransitions, OtherStatesAreInternalFaults) {
  // Each function is called with a state it does not handle. The fault's message names that state,
  // or gives the number where no state has it: 40 lies beyond the 24 in the table.
  struct {
    transitionFn f;
    state s;
    std::string message;
  } cases[] = {
      {tBlockCmt, stateJS, "stateJS"},
      {tBlockCmt, stateJSLineCmt, "stateJSLineCmt"},
      {tLineCmt, stateCSSBlockCmt, "stateCSSBlockCmt"},
      {tCSSStr, stateCSS, "stateCSS"},
      {tCSSStr, static_cast<state>(40), "illegal state 40"},
  };
  for (const auto& c : cases) {
    try {
      c.f(ctx(c.s), "x");
      // Reached when the call returns normally, so a missing fault fails the test instead of
      // passing unnoticed.
      ADD_FAILURE() << "no fault for " << c.message;
    } catch (const internalFault& f) {
      EXPECT_EQ(std::string(f.what()), c.message);
    }
  }
}

TEST(TCSS, StringsURLsAndComments) {
  // A delimiter and a URL part are set although tCSS does not need them, to show that a step
  // changes the state and nothing else.
  const context css = ctx(stateCSS).with(delimDoubleQuote).with(urlPartPreQuery);
  const auto in = [&](state s) {
    context c = css;
    c.state = s;
    return c;
  };
  // In the first case 12 bytes lead up to url(, which takes 4, then a blank and the quote make 18.
  // The name is matched in any letter case and may have a blank before its parenthesis. It must
  // stand alone: myurl( and -url( are longer names and are passed over like f(. Without a quote
  // the URL starts right after the blanks.
  expectAll(tCSS, {
      {css, "background: url( 'a.png')", in(stateCSSSqURL), 18},
      {css, "x: myurl(a)", css, 11},
      {css, "f(a)", css, 4},
      {css, "-url(a)", css, 7},
      {css, "url(a)", in(stateCSSURL), 4},
      {css, "URL (\"x", in(stateCSSDqURL), 6},
      {css, "url(\t\n", in(stateCSSURL), 6},
      {css, "url(", in(stateCSSURL), 4},
      {css, "f(a) url(x", in(stateCSSURL), 9},
      {css, "a /* c", in(stateCSSBlockCmt), 4},
      {css, "a // c", in(stateCSSLineCmt), 4},
      {css, "a / b (c", css, 8},
      {css, "a/", css, 2},
      {css, "\"s", in(stateCSSDqStr), 1},
      {css, "x 's", in(stateCSSSqStr), 3},
  });
}

TEST(TCSSStr, EndsTheStringAndTracksItsURLPart) {
  const auto at = [](state s, urlPart u = urlPartNone) { return context(ctx(s).with(u)); };
  // An unquoted URL ends at a closing parenthesis or white space, a quoted one at its own quote.
  // Ending leaves the part as it was, without judging the text just before: "a.png)" still gives
  // none. An escape is judged with one byte after the backslash, so in "\3f " the \3 counts as a
  // control character and the part becomes pre-query, although the full escape means a question
  // mark.
  expectAll(tCSSStr, {
      {at(stateCSSURL), "a.png) b", at(stateCSS), 6},
      {at(stateCSSURL), "a b", at(stateCSS), 2},
      {at(stateCSSURL, urlPartPreQuery), "\na", at(stateCSS, urlPartPreQuery), 1},
      {at(stateCSSDqStr), "a?b", at(stateCSSDqStr, urlPartQueryOrFrag), 3},
      {at(stateCSSDqStr), "a\"", at(stateCSS), 2},
      {at(stateCSSSqStr), "a\"b'", at(stateCSS), 4},
      {at(stateCSSDqURL), "  ", at(stateCSSDqURL), 2},
      {at(stateCSSSqURL), "x", at(stateCSSSqURL, urlPartPreQuery), 1},
      // Escapes are decoded before the URL part is judged.
      {at(stateCSSDqStr), "\\?x", at(stateCSSDqStr, urlPartQueryOrFrag), 3},
      {at(stateCSSDqStr), "\\\"", at(stateCSSDqStr, urlPartPreQuery), 2},
      {at(stateCSSDqStr), "\\3f \"", at(stateCSS, urlPartPreQuery), 5},
      {at(stateCSSURL), "\\) x", at(stateCSS, urlPartPreQuery), 3},
      {at(stateCSSSqStr, urlPartPreQuery), "a\\#'", at(stateCSS, urlPartQueryOrFrag), 4},
  });
  // A hex escape that is complete does not help a later backslash with nothing behind it.
  expectErrors(tCSSStr, {
      {at(stateCSSDqStr), "a\\", ErrPartialEscape, R"(unfinished escape sequence in CSS string: "a\\")"},
      {at(stateCSSURL), "\\41\\", ErrPartialEscape, R"(unfinished escape sequence in CSS string: "\\41\\")"},
  });
}

// tCSSStr judges the URL part at each escape on the decoded text from the start
// of the string through the escaped byte. It does so piece by piece; this is
// the plain reading, decoding the whole prefix every time.
transitionResult prefixDecodingCSSStr(context c, std::string_view s) {
  // The stop characters are the backslash and whatever ends the string: its quote, or for an
  // unquoted URL white space and the closing parenthesis.
  std::string_view ends = "\\\"";
  if (c.state == stateCSSSqStr || c.state == stateCSSSqURL) ends = "\\'";
  if (c.state == stateCSSURL) ends = "\\\t\n\f\r )";
  for (std::size_t k = 0;;) {
    const std::size_t i = s.find_first_of(ends, k);
    if (i == std::string_view::npos) {
      // No backslash is left from k on, so decoding keeps the length and tURL's count can be added
      // to k as raw bytes.
      const transitionResult r = tURL(c, decodeCSS(s.substr(k)).view());
      return {r.c, k + r.consumed};
    }
    if (s[i] != '\\') {
      c.state = stateCSS;
      return {c, i + 1};
    }
    // Placeholder without an error object; the comparison skips the context of failed steps.
    if (i + 1 == s.size()) return {errorContext(nullptr), s.size()};
    // The prefix ends one byte after the backslash, even inside a longer hex escape or a
    // multi-byte character. Only the context is kept, as the count refers to decoded bytes.
    c = tURL(c, decodeCSS(s.substr(0, i + 2)).view()).c;
    k = i + 2;
  }
}

TEST(TCSSStr, JudgesEscapesAsIfTheWholePrefixWereDecoded) {
  std::vector<std::string> texts = testing::markupTexts();
  // Escapes of every kind, and text that only decodes to '#', '?' or blanks.
  for (std::string s : {"\\23", "\\3f", "\\20\\23", "a\\\\#", "\\\xc3\xa9?", "\\000023 x", "\\110000#", "\\ \\\t?"}) {
    // Among these are a backslash before a two-byte character, which the judged prefix cuts in
    // half, a six-digit escape and one above the last code point.
    texts.push_back(s);
  }
  for (const std::string& s : texts) {
    for (state st : {stateCSSDqStr, stateCSSSqStr, stateCSSDqURL, stateCSSSqURL, stateCSSURL}) {
      // Starting from a part already reached shows that a later escape does not move it back.
      for (urlPart u : {urlPartNone, urlPartPreQuery, urlPartQueryOrFrag}) {
        const context c = ctx(st).with(u);
        const transitionResult got = tCSSStr(c, s);
        const transitionResult want = prefixDecodingCSSStr(c, s);
        SCOPED_TRACE(::testing::PrintToString(s) + " from " + ::testing::PrintToString(c));
        EXPECT_EQ(got.consumed, want.consumed);
        EXPECT_EQ(got.c.state, want.c.state);
        // The error object differs between the two, so for failures the state and the count are
        // all that is compared.
        if (got.c.state != stateError) {
          EXPECT_EQ(got.c, want.c);
        }
      }
    }
  }
}

TEST(TransitionFunc, EveryStateHasItsTransition) {
  // The position is the numeric value of the state, so a state added or moved in the enum needs
  // the same change in the table. Several states share a function, which then tells them apart by
  // c.state.
  const transitionFn want[] = {
      tText, tTag, tAttrName, tAfterName, tBeforeValue, tHTMLCmt, tSpecialTagEnd, tAttr,
      tURL, tJS, tJSDelimited, tJSDelimited, tJSDelimited, tBlockCmt, tLineCmt, tCSS,
      tCSSStr, tCSSStr, tCSSStr, tCSSStr, tCSSStr, tBlockCmt, tLineCmt, tError,
  };
  ASSERT_EQ(transitionFunc.size(), std::size(want));
  for (std::size_t s = 0; s < transitionFunc.size(); ++s) {
    EXPECT_EQ(transitionFunc[s], want[s]) << String(static_cast<state>(s));
  }
}

// A walk that always calls the transition of the current state reaches the end
// of any text from any state: each step consumes no more than is left, and
// steps that consume nothing never follow one another for long.
TEST(TransitionFunc, AWalkFromAnyStateReachesTheEnd) {
  for (const std::string& text : testing::markupTexts(600)) {
    for (std::size_t s = 0; s < stateCount; ++s) {
      for (element e : {elementNone, elementScript, elementTitle}) {
        // Some of these pairs may not arise from real markup, yet the walk has to end from them as
        // well.
        context c = ctx(static_cast<state>(s)).with(e);
        std::string_view rest = text;
        int idle = 0;
        while (!rest.empty()) {
          const transitionResult r = transitionFunc[c.state](c, rest);
          // Must hold before remove_prefix below, whose behaviour is undefined when asked for more
          // than is left.
          ASSERT_LE(r.consumed, rest.size());
          if (r.consumed == 0) {
            // A step may read nothing if it changes the context: tLineCmt before a newline returns
            // 0 and switches to stateJS. With neither bytes nor context changed, the same call
            // would repeat forever.
            ASSERT_NE(r.c, c) << "stuck in " << String(c.state) << " on " << ::testing::PrintToString(text);
            // Three idle steps in a row are accepted and a fourth fails, which catches a ring of
            // contexts that the check above would miss.
            ASSERT_LT(++idle, 4) << "no progress on " << ::testing::PrintToString(text);
          } else {
            idle = 0;
          }
          if (r.c.state == stateError) {
            // The error state is final, so the step that enters it must also finish the text.
            ASSERT_EQ(r.consumed, rest.size());
          }
          c = r.c;
          rest.remove_prefix(r.consumed);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarn::strip
