// What a slash means next in JavaScript: the start of a regular-expression
// literal or a division operator. The answer depends only on the code that
// comes before the slash.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace tarn::strip {

enum jsCtx : std::uint8_t {
  jsCtxRegexp = 0,   // a '/' starts a regular expression
  jsCtxDivOp = 1,    // a '/' is a division operator
  jsCtxUnknown = 2,  // cannot tell
};

// The keywords after which an expression, and so a regular expression, may
// start ("return /x/"). Built by the tools start-up (BuildJSTables); lookups
// are exact and case-sensitive.
extern const std::unordered_set<std::string_view>* regexpPrecederKeywords;

// `$`, `_`, ASCII digits and ASCII letters; no other character.
constexpr bool isJSIdentPart(char32_t r) {
  return r == U'$' || r == U'_' || (r >= U'0' && r <= U'9') || (r >= U'a' && r <= U'z') ||
         (r >= U'A' && r <= U'Z');
}

// What a '/' directly after `s` means. `preceding` comes back when `s` holds
// nothing but trailing white space.
jsCtx nextJSCtx(std::string_view s, jsCtx preceding);

}  // namespace tarn::strip
