#include "tools/strip/css.h"

#include <array>
#include <string>

#include "tools/strip/fault.h"
#include "tools/strip/format.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

constexpr std::string_view failsafe = "ZgotmplZ";

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// cssEscaper's escapes by character; an empty entry copies the character.
constexpr auto cssReplacementTable = [] {
  std::array<std::string_view, 0x7E> t{};
  t[0] = "\\0";
  t['\t'] = "\\9";
  t['\n'] = "\\a";
  t['\f'] = "\\c";
  t['\r'] = "\\d";
  t['"'] = "\\22";
  t['&'] = "\\26";
  t['\''] = "\\27";
  t['('] = "\\28";
  t[')'] = "\\29";
  t['+'] = "\\2b";
  t['/'] = "\\2f";
  t[':'] = "\\3a";
  t[';'] = "\\3b";
  t['<'] = "\\3c";
  t['>'] = "\\3e";
  t['\\'] = "\\\\";
  t['{'] = "\\7b";
  t['}'] = "\\7d";
  return t;
}();

// Bytes that may end a property value or open a string, comment, block, at-rule,
// function or selector; cssValueFilter refuses any value that holds one.
constexpr auto cssValueForbidden = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\0\"'()/;@[\\]`{}", 14)) t[c] = true;
  return t;
}();

bool isNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view skipCSSSpace(std::string_view c) {
  if (c.empty()) return c;
  switch (c[0]) {
    case '\t': case '\n': case '\f': case ' ':
      return c.substr(1);
    case '\r':
      return c.size() >= 2 && c[1] == '\n' ? c.substr(2) : c.substr(1);
    default:
      return c;
  }
}

std::int32_t hexDecode(std::string_view s) {
  std::int32_t r = 0;
  for (unsigned char c : s) {
    const int v = hexValue(c);
    if (v < 0) fault(formatf("Bad hex digit in %q", std::array<Value, 1>{Value(s)}));
    // Unsigned arithmetic: a run longer than any caller passes wraps instead of
    // overflowing.
    r = static_cast<std::int32_t>(static_cast<std::uint32_t>(r) * 16u + static_cast<std::uint32_t>(v));
  }
  return r;
}

bool endsWithCSSKeyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  const std::size_t i = b.size() - kw.size();
  if (i > 0 && isCSSNmchar(decodeLastRune(b.substr(0, i)).rune)) return false;
  for (std::size_t k = 0; k < kw.size(); ++k) {
    auto c = static_cast<unsigned char>(b[i + k]);
    if (c >= 0x80) return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(kw[k])) return false;
  }
  return true;
}

Text decodeCSS(Text s) {
  std::string_view rest = s.view();
  if (rest.find('\\') == std::string_view::npos) return s;
  // Every escape is at least as long as what it stands for, so this is the only
  // allocation.
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    const std::size_t i = rest.find('\\');
    out += rest.substr(0, i);
    if (i == std::string_view::npos) break;
    rest.remove_prefix(i);
    if (rest.size() < 2) break;  // a backslash as the last byte stands for nothing
    if (isHex(static_cast<unsigned char>(rest[1]))) {
      std::size_t j = 1;
      while (j < rest.size() && j < 7 && isHex(static_cast<unsigned char>(rest[j]))) ++j;
      std::int32_t r = hexDecode(rest.substr(1, j - 1));
      if (r > 0x10FFFF) {
        // Six digits past the last code point: the sixth belongs to the text.
        r /= 16;
        --j;
      }
      appendRune(out, static_cast<char32_t>(r));
      rest = skipCSSSpace(rest.substr(j));
    } else {
      const std::size_t w = decodeRune(rest.substr(1)).width;
      out += rest.substr(1, w);
      rest.remove_prefix(1 + w);
    }
  }
  return Text(std::move(out));
}

Text cssEscaper(Args args) {
  stringified s = stringify(args);
  const std::string_view t = s.text.view();
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c >= cssReplacementTable.size() || cssReplacementTable[c].empty()) continue;
    if (written == 0 && out.empty()) out.reserve(t.size() + t.size() / 4 + 4);
    out += t.substr(written, i - written);
    out += cssReplacementTable[c];
    written = i + 1;
    // A hex escape runs on into a following hex digit and swallows one white
    // space, so a blank must close it there and at the very end.
    if (c != '\\' && (written == t.size() || isHex(static_cast<unsigned char>(t[written])) ||
                      isCSSSpace(static_cast<unsigned char>(t[written])))) {
      out += ' ';
    }
  }
  if (written == 0) return std::move(s.text);
  out += t.substr(written);
  return Text(std::move(out));
}

Text cssValueFilter(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeCSS) return std::move(s.text);
  Text decoded = decodeCSS(std::move(s.text));
  const std::string_view d = decoded.view();

  // Only the last ten name bytes can complete a forbidden word, so a ring of
  // recent name bytes does the work of collecting them all; it is looked at
  // only when a byte ends one of the words.
  constexpr std::size_t wordLength = expressionBytes.size();
  static_assert(mozBindingBytes.size() == wordLength);
  char ring[16] = {};
  std::size_t collected = 0;

  for (std::size_t i = 0; i < d.size(); ++i) {
    auto c = static_cast<unsigned char>(d[i]);
    if (cssValueForbidden[c]) return Text(failsafe);
    if (c == '-') {
      if (i > 0 && d[i - 1] == '-') return Text(failsafe);
      continue;
    }
    if (!isNameByte(c)) continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    ring[collected++ % sizeof ring] = static_cast<char>(c);
    if ((c == 'n' || c == 'g') && collected >= wordLength) {
      char last[wordLength];
      for (std::size_t k = 0; k < wordLength; ++k) last[k] = ring[(collected - wordLength + k) % sizeof ring];
      const std::string_view word(last, wordLength);
      if (word == expressionBytes || word == mozBindingBytes) return Text(failsafe);
    }
  }
  return decoded;
}

}  // namespace tarn::strip
