#include "tools/strip/js.h"

#include <array>
#include <string>
#include <vector>

#include "tools/strip/capability.h"
#include "tools/strip/format.h"
#include "tools/strip/indirect.h"
#include "tools/strip/js_context.h"
#include "tools/strip/json.h"
#include "tools/strip/replace_runes.h"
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

}  // namespace

constinit const replacementTable jsStrReplacementTable = strTable;
constinit const replacementTable jsStrNormReplacementTable = strNormTable;
constinit const replacementTable jsRegexpReplacementTable = regexpTable;

Text replace(Text s, replacementTable table) {
  return replaceRunes(std::move(s), [table](decodedRune d) -> std::string_view {
    // An undecodable byte reads as U+FFFD but is no such character: keep it.
    if (d.rune == runeError && d.width == 1) return {};
    if (d.rune < table.size() && !table[d.rune].empty()) return table[d.rune];
    if (d.rune == 0x2028) return "\\u2028";
    if (d.rune == 0x2029) return "\\u2029";
    return {};
  });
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
    // The message must not close the comment it is put in. One pass: a
    // replacement in place would move the rest of the text each time.
    const std::string_view message = enc.error;
    std::string out = " /* ";
    out.reserve(message.size() + message.size() / 2 + 12);
    for (std::size_t i = 0; i < message.size(); ++i) {
      out += message[i];
      if (message[i] == '*' && i + 1 < message.size() && message[i + 1] == '/') out += ' ';
    }
    out += " */null ";
    return Text(std::move(out));
  }
  if (enc.text.empty()) return Text(" null ");

  // A result that starts or ends with an identifier character could fuse with a
  // neighbouring name or keyword ("return" and 42 would read "return42"), so it
  // stands between blanks.
  const bool pad = isJSIdentPart(decodeRune(enc.text).rune) || isJSIdentPart(decodeLastRune(enc.text).rune);
  // Script engines end a line at U+2028 and U+2029, even inside a string; replace
  // escapes those two whatever the table.
  std::string out = replace(Text(std::move(enc.text)), replacementTable{}).str();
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
