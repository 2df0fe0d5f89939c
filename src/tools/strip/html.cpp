#include "tools/strip/html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tools/strip/html_names.h"
#include "tools/strip/lower.h"
#include "tools/strip/replace_runes.h"
#include "tools/strip/strip_tags.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

constexpr std::string_view failsafe = "ZgotmplZ";

template <std::size_t N>
constexpr std::array<std::string_view, N> htmlEscapes(bool escapeAmpersand, bool nospace) {
  std::array<std::string_view, N> t{};
  // Some parsers drop NUL or end the text at it.
  t[0] = nospace ? "&#xfffd;" : "\xEF\xBF\xBD";
  t['"'] = "&#34;";
  if (escapeAmpersand) t['&'] = "&amp;";
  t['\''] = "&#39;";
  // '+' could start a UTF-7 sequence in a page whose encoding is sniffed.
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  if (nospace) {
    // Each of these ends an unquoted value or starts the next attribute; some
    // old browsers take '`' as a quote.
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\v'] = "&#11;";
    t['\f'] = "&#12;";
    t['\r'] = "&#13;";
    t[' '] = "&#32;";
    t['='] = "&#61;";
    t['`'] = "&#96;";
  }
  return t;
}

constexpr auto htmlTable = htmlEscapes<63>(true, false);
constexpr auto htmlNormTable = htmlEscapes<63>(false, false);
constexpr auto nospaceTable = htmlEscapes<97>(true, true);
constexpr auto nospaceNormTable = htmlEscapes<97>(false, true);

constexpr bool isNonCharacter(char32_t r) { return (r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF); }

// "&#x" `r` in lower-case hexadecimal ";", written into `buf`.
std::string_view numericReference(std::array<char, 16>& buf, char32_t r) {
  char* const end = buf.data() + buf.size();
  char* p = std::copy_n("&#x", 3, buf.data());
  p = std::to_chars(p, end - 1, static_cast<std::uint32_t>(r), 16).ptr;
  *p++ = ';';
  return std::string_view(buf.data(), static_cast<std::size_t>(p - buf.data()));
}

bool isLowerAlphaNum(std::string_view s) {
  for (const char b : s) {
    if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))) return false;
  }
  return true;
}

}  // namespace

constinit const replacementTable htmlReplacementTable = htmlTable;
constinit const replacementTable htmlNormReplacementTable = htmlNormTable;
constinit const replacementTable htmlNospaceReplacementTable = nospaceTable;
constinit const replacementTable htmlNospaceNormReplacementTable = nospaceNormTable;

Text htmlReplacer(Text s, replacementTable table, bool badRunes) {
  std::array<char, 16> reference;
  return replaceRunes(std::move(s), [&](decodedRune d) -> std::string_view {
    if (d.rune < table.size()) return table[d.rune];
    if (badRunes || !isNonCharacter(d.rune)) return {};
    return numericReference(reference, d.rune);
  });
}

Text htmlEscaper(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeHTML) return std::move(s.text);
  return htmlReplacer(std::move(s.text), htmlReplacementTable, true);
}

Text rcdataEscaper(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeHTML) return htmlReplacer(std::move(s.text), htmlNormReplacementTable, true);
  return htmlReplacer(std::move(s.text), htmlReplacementTable, true);
}

Text attrEscaper(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeHTML) return htmlReplacer(StripTags(std::move(s.text)), htmlNormReplacementTable, true);
  return htmlReplacer(std::move(s.text), htmlReplacementTable, true);
}

Text htmlNospaceEscaper(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeHTML) {
    return htmlReplacer(StripTags(std::move(s.text)), htmlNospaceNormReplacementTable, false);
  }
  return htmlReplacer(std::move(s.text), htmlNospaceReplacementTable, false);
}

Text htmlNameFilter(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeHTMLAttr) return std::move(s.text);
  if (s.text.empty()) return Text(failsafe);
  Text name = toLowerSimple(std::move(s.text));
  // A name whose value would need more than plain escaping is refused; so is
  // every name that could end the attribute or tag, or hide among others.
  if (attrType(name.view()) != contentTypePlain) return Text(failsafe);
  if (!isLowerAlphaNum(name.view())) return Text(failsafe);
  return name;
}

Text commentEscaper(Args) { return Text(); }

}  // namespace tarn::strip
