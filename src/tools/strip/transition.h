// The context machine's steps. A transition takes the context a walk is in and
// the rest of the text, consumes a prefix of the text, and tells the context
// that holds after that prefix. A driver calls the transition of the current
// state (transitionFunc) on the remaining text until none is left.
//
// Every call on a non-empty text either consumes at least one byte or returns
// a different context, and a chain of calls that consume nothing always ends
// in one that does, so such a driver always reaches the end.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "tools/strip/context.h"

namespace tarn::strip {

struct transitionResult {
  context c;
  std::size_t consumed;  // bytes of the text that lie before c; at most its length
};

using transitionFn = transitionResult (*)(const context& c, std::string_view s);

// HTML text, tags, attribute names and comments.
transitionResult tText(const context& c, std::string_view s);
transitionResult tTag(const context& c, std::string_view s);
transitionResult tAttrName(const context& c, std::string_view s);
transitionResult tAfterName(const context& c, std::string_view s);
transitionResult tBeforeValue(const context& c, std::string_view s);
transitionResult tHTMLCmt(const context& c, std::string_view s);
// The content of a raw-text element, up to its end tag. Looks only at
// c.element, so it serves any state the content is walked in.
transitionResult tSpecialTagEnd(const context& c, std::string_view s);
transitionResult tAttr(const context& c, std::string_view s);
transitionResult tError(const context& c, std::string_view s);

// URL attribute values (and, through tCSSStr, CSS strings and url( arguments).
transitionResult tURL(const context& c, std::string_view s);

// Script, with its strings, regular expressions and comments.
transitionResult tJS(const context& c, std::string_view s);
transitionResult tJSDelimited(const context& c, std::string_view s);

// Style sheets, with their strings and url( arguments.
transitionResult tCSS(const context& c, std::string_view s);
transitionResult tCSSStr(const context& c, std::string_view s);

// Block and line comments of both script and style sheets.
transitionResult tBlockCmt(const context& c, std::string_view s);
transitionResult tLineCmt(const context& c, std::string_view s);

// The transition of every state, indexed by state.
extern const std::array<transitionFn, stateCount> transitionFunc;

}  // namespace tarn::strip
