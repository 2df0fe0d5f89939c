#include "tools/strip/html.h"

#include <array>
#include <string>

#include "tools/strip/html_names.h"
#include "tools/strip/lower.h"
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

void appendReference(std::string& out, char32_t r) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = hexDigits[r & 0xF];
    r >>= 4;
  } while (r != 0);
  out += "&#x";
  while (n > 0) out += digits[--n];
  out += ';';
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
  const std::string_view t = s.view();
  std::string out;
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    char32_t r = c;
    std::size_t width = 1;
    if (c >= 0x80) {
      const decodedRune d = decodeRune(t.substr(i));
      r = d.rune;
      width = d.width;
    }
    std::string_view replacement;
    if (r < table.size()) {
      replacement = table[r];
    }
    if (replacement.empty() && (badRunes || r < table.size() || !isNonCharacter(r))) {
      i += width;
      continue;
    }
    if (out.empty()) out.reserve(t.size() + t.size() / 2 + 16);
    out.append(t.substr(written, i - written));
    if (replacement.empty()) {
      appendReference(out, r);
    } else {
      out.append(replacement);
    }
    i += width;
    written = i;
  }
  if (written == 0) return s;
  out.append(t.substr(written));
  return Text(std::move(out));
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
