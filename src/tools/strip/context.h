// Where a walk through HTML stands. A walk goes from left to right, and at
// every point this small record tells whether it is in text, inside a tag, in
// an attribute name or value, in a comment, in raw-text element content, in a
// script or style sheet (and in which string, comment or regular expression
// there), or in a URL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tools/strip/content.h"
#include "tools/strip/js_context.h"

namespace tarn::strip {

enum state : std::uint8_t {
  stateText = 0,
  stateTag = 1,          // inside a tag, before an attribute name or the closing '>'
  stateAttrName = 2,
  stateAfterName = 3,    // after an attribute name, before a possible '='
  stateBeforeValue = 4,  // after '=', before the value
  stateHTMLCmt = 5,
  stateRCDATA = 6,  // content of a textarea or title element
  stateAttr = 7,    // an attribute value of no special kind
  stateURL = 8,
  stateJS = 9,
  stateJSDqStr = 10,
  stateJSSqStr = 11,
  stateJSRegexp = 12,
  stateJSBlockCmt = 13,
  stateJSLineCmt = 14,
  stateCSS = 15,
  stateCSSDqStr = 16,
  stateCSSSqStr = 17,
  stateCSSDqURL = 18,
  stateCSSSqURL = 19,
  stateCSSURL = 20,  // the unquoted argument of url(
  stateCSSBlockCmt = 21,
  stateCSSLineCmt = 22,
  stateError = 23,  // absorbing: no transition leaves it
};

inline constexpr std::size_t stateCount = 24;

inline constexpr std::array<std::string_view, stateCount> stateNames{
    "stateText",       "stateTag",        "stateAttrName",    "stateAfterName",   "stateBeforeValue",
    "stateHTMLCmt",    "stateRCDATA",     "stateAttr",        "stateURL",         "stateJS",
    "stateJSDqStr",    "stateJSSqStr",    "stateJSRegexp",    "stateJSBlockCmt",  "stateJSLineCmt",
    "stateCSS",        "stateCSSDqStr",   "stateCSSSqStr",    "stateCSSDqURL",    "stateCSSSqURL",
    "stateCSSURL",     "stateCSSBlockCmt", "stateCSSLineCmt", "stateError",
};

// The state's name, or "illegal state N" for a value past the last state.
std::string String(state s);

// What ends the attribute value being walked.
enum delim : std::uint8_t {
  delimNone = 0,  // not in an attribute value
  delimDoubleQuote = 1,
  delimSingleQuote = 2,
  delimSpaceOrTagEnd = 3,  // unquoted
};

// The bytes that end a value of each delim.
inline constexpr std::array<std::string_view, 4> delimEnds{"", "\"", "'", " \t\n\f\r>"};

enum urlPart : std::uint8_t {
  urlPartNone = 0,  // no URL text yet, or only white space
  urlPartPreQuery = 1,
  urlPartQueryOrFrag = 2,
  urlPartUnknown = 3,  // no transition produces it
};

// The kind of the attribute whose value is about to start.
enum attr : std::uint8_t {
  attrNone = 0,
  attrScript = 1,  // event handlers
  attrStyle = 2,
  attrURL = 3,
};

// The state each kind of attribute value starts in.
inline constexpr std::array<state, 4> attrStartStates{stateAttr, stateJS, stateCSS, stateURL};

// The raw-text element whose start tag or content is being walked.
enum element : std::uint8_t {
  elementNone = 0,
  elementScript = 1,
  elementStyle = 2,
  elementTextarea = 3,
  elementTitle = 4,
};

// The state after each element's start tag.
inline constexpr std::array<state, 5> elementContentType{stateText, stateJS, stateCSS, stateRCDATA,
                                                         stateRCDATA};

// What ends each element's content, compared after lower-casing.
inline constexpr std::array<std::string_view, 5> specialTagEndMarkers{"", "</script", "</style",
                                                                      "</textarea", "</title"};

inline constexpr std::string_view commentStart = "<!--";
inline constexpr std::string_view commentEnd = "-->";
inline constexpr std::string_view blockCommentEnd = "*/";

// A plain value: copied freely and compared field by field. The zero context
// (every field zero, no error) is where every walk begins.
struct context {
  strip::state state = stateText;
  strip::delim delim = delimNone;
  strip::urlPart urlPart = urlPartNone;
  strip::jsCtx jsCtx = jsCtxRegexp;
  strip::attr attr = attrNone;
  strip::element element = elementNone;
  std::shared_ptr<const Error> err;  // set only with stateError

  bool operator==(const context&) const = default;
};

// A fresh context in stateError that carries `err`.
inline context errorContext(std::shared_ptr<const Error> err) {
  context c;
  c.state = stateError;
  c.err = std::move(err);
  return c;
}

// True for the states inside a tag: stateTag, stateAttrName, stateAfterName,
// stateBeforeValue and stateAttr. Script, style and URL attribute values are
// not counted, although they stand inside a tag too.
constexpr bool isInTag(state s) {
  switch (s) {
    case stateTag:
    case stateAttrName:
    case stateAfterName:
    case stateBeforeValue:
    case stateAttr:
      return true;
    default:
      return false;
  }
}

}  // namespace tarn::strip
