/*
 * Decides what a slash means by looking backwards from the end of the code before it. Trailing
 * white space is dropped, then the last character decides, or the last word if that character is
 * no listed punctuation. tJS carries the answer from one piece of text to the next through
 * `preceding`.
 */
#include "tools/strip/js_context.h"

#include "tools/strip/fault.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

constinit const std::unordered_set<std::string_view>* regexpPrecederKeywords = nullptr;

namespace {

bool isJSSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\f': case U'\r': case U' ': case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

bool isKeyword(std::string_view word) {
  if (regexpPrecederKeywords == nullptr) fault("markup module used before the tools start-up");
  return regexpPrecederKeywords->contains(word);
}

}  // namespace

jsCtx nextJSCtx(std::string_view s, jsCtx preceding) {
  while (!s.empty()) {
    const decodedRune d = decodeLastRune(s);
    // An undecodable byte decodes as U+FFFD, which is no white space, so it ends
    // the trimming as well.
    if (!isJSSpace(d.rune)) break;
    s.remove_suffix(d.width);
  }
  if (s.empty()) return preceding;

  const char c = s.back();
  const std::size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      // "x++ /" divides, "x + /" starts a regular expression.
      std::size_t run = 0;
      while (run < n && s[n - 1 - run] == c) ++run;
      // Pairs are taken as "++" or "--", so an odd run leaves a lone operator that needs an
      // operand: "x+++" has three and gives jsCtxRegexp.
      return run % 2 == 1 ? jsCtxRegexp : jsCtxDivOp;
    }
    case '.':
      // "42./" divides; "a./" and "./" cannot divide.
      if (n > 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return jsCtxDivOp;
      return jsCtxRegexp;
    case '!': case '%': case '&': case '(': case '*': case ',': case ':': case ';': case '<':
    case '=': case '>': case '?': case '[': case '^': case '{': case '|': case '}': case '~':
      return jsCtxRegexp;
    default: {
      // Walks back over the whole word, so that "myreturn" is not mistaken for "return".
      std::size_t start = n;
      while (start > 0 && isJSIdentPart(static_cast<unsigned char>(s[start - 1]))) --start;
      return isKeyword(s.substr(start)) ? jsCtxRegexp : jsCtxDivOp;
    }
  }
}

}  // namespace tarn::strip
