#include "tools/strip/js.h"

#include <array>
#include <string>
#include <vector>

#include "tools/strip/capability.h"
#include "tools/strip/format.h"
#include "tools/strip/indirect.h"
#include "tools/strip/js_context.h"
#include "tools/strip/json.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

template <std::size_t N>
constexpr std::array<std::string_view, N> stringEscapes(bool escapeBackslash) {
  std::array<std::string_view, N> t{};
  t[0] = "\\0";
  t['\t'] = "\\t";
  t['\n'] = "\\n";
  t['\v'] = "\\x0b";
  t['\f'] = "\\f";
  t['\r'] = "\\r";
  // The quotes end the literal; '&', '<', '>' and '/' could end the script or
  // element around it; '+' could start a UTF-7 sequence.
  t['"'] = "\\x22";
  t['&'] = "\\x26";
  t['\''] = "\\x27";
  t['+'] = "\\x2b";
  t['/'] = "\\/";
  t['<'] = "\\x3c";
  t['>'] = "\\x3e";
  if (escapeBackslash) t['\\'] = "\\\\";
  return t;
}

constexpr auto strTable = stringEscapes<0x5D>(true);
constexpr auto strNormTable = stringEscapes<0x3F>(false);
constexpr auto regexpTable = [] {
  auto t = stringEscapes<0x7E>(true);
  t['$'] = "\\$";
  t['('] = "\\(";
  t[')'] = "\\)";
  t['*'] = "\\*";
  t['-'] = "\\-";
  t['.'] = "\\.";
  t['?'] = "\\?";
  t['['] = "\\[";
  t[']'] = "\\]";
  t['^'] = "\\^";
  t['{'] = "\\{";
  t['|'] = "\\|";
  t['}'] = "\\}";
  return t;
}();

constexpr std::string_view lineSeparator = "\xE2\x80\xA8";
constexpr std::string_view paragraphSeparator = "\xE2\x80\xA9";

// Script engines end a line at U+2028 and U+2029, even inside a string.
std::string escapeLineSeparators(std::string s) {
  for (std::size_t i = s.find("\xE2\x80"); i != std::string::npos; i = s.find("\xE2\x80", i + 1)) {
    const std::string_view at = std::string_view(s).substr(i, 3);
    if (at == lineSeparator) {
      s.replace(i, 3, "\\u2028");
    } else if (at == paragraphSeparator) {
      s.replace(i, 3, "\\u2029");
    }
  }
  return s;
}

}  // namespace

constinit const replacementTable jsStrReplacementTable = strTable;
constinit const replacementTable jsStrNormReplacementTable = strNormTable;
constinit const replacementTable jsRegexpReplacementTable = regexpTable;

Text replace(Text s, replacementTable table) {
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
      // An undecodable byte reads as U+FFFD but is no such character: keep it.
      if (r == runeError && width == 1) {
        ++i;
        continue;
      }
    }
    std::string_view replacement;
    if (r < table.size() && !table[r].empty()) {
      replacement = table[r];
    } else if (r == 0x2028) {
      replacement = "\\u2028";
    } else if (r == 0x2029) {
      replacement = "\\u2029";
    } else {
      i += width;
      continue;
    }
    if (written == 0 && out.empty()) out.reserve(t.size() + t.size() / 2 + 8);
    out += t.substr(written, i - written);
    out += replacement;
    i += width;
    written = i;
  }
  if (written == 0) return s;
  out += t.substr(written);
  return Text(std::move(out));
}

Text jsValEscaper(Args args) {
  Value converted;
  const Value* a = nullptr;
  if (args.size() == 1) {
    const Value& v = indirectToJSONMarshaler(args[0]);
    if (v.type() == JSType()) return Text(v.Text());
    if (v.type() == JSStrType()) return Text('"' + v.Text() + '"');
    if (implements(v, jsonMarshalType)) {
      a = &v;
    } else if (implements(v, fmtStringerType)) {
      converted = Value(v.OwnText());
      a = &converted;
    } else {
      a = &v;
    }
  } else {
    // The caller's list is left as it is; the followed values are only looked at.
    std::vector<const Value*> followed;
    followed.reserve(args.size());
    for (const Value& arg : args) followed.push_back(&indirectToJSONMarshaler(arg));
    converted = Value(formatList(followed));
    a = &converted;
  }

  jsonEncoding enc = encodeJSON(*a);
  if (!enc.ok) {
    std::string message = std::move(enc.error);
    // The message must not close the comment it is put in.
    for (std::size_t i = message.find("*/"); i != std::string::npos; i = message.find("*/", i + 3)) {
      message.replace(i, 2, "* /");
    }
    return Text(" /* " + message + " */null ");
  }
  if (enc.text.empty()) return Text(" null ");

  // A result that starts or ends with an identifier character could fuse with a
  // neighbouring name or keyword ("return" and 42 would read "return42"), so it
  // stands between blanks.
  const bool pad = isJSIdentPart(decodeRune(enc.text).rune) || isJSIdentPart(decodeLastRune(enc.text).rune);
  std::string out = escapeLineSeparators(std::move(enc.text));
  if (pad) out = ' ' + out + ' ';
  return Text(std::move(out));
}

Text jsStrEscaper(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeJSStr) return replace(std::move(s.text), jsStrNormReplacementTable);
  return replace(std::move(s.text), jsStrReplacementTable);
}

Text jsRegexpEscaper(Args args) {
  Text escaped = replace(stringify(args).text, jsRegexpReplacementTable);
  if (escaped.empty()) return Text("(?:)");
  return escaped;
}

}  // namespace tarn::strip
