/*
 * Keeps script-running schemes out of URLs and percent-encodes URL bytes. Both jobs first join
 * their arguments into one text with stringify, whose content type tells whether it is already
 * marked as a URL; such text passes the filter as it is and is normalised rather than escaped. The
 * encoder looks up each byte in a table built at compile time and copies nothing until a byte has
 * to change.
 */
#include "tools/strip/url.h"

#include <utf8proc.h>

#include <array>
#include <string>

#include "tools/strip/css.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

namespace {

// `encoded` must stay first: its value 0 is what the zero-filled table gives every byte that is
// not named there.
enum byteClass : std::uint8_t { encoded, unreserved, reserved, percent };

constexpr auto urlByteClasses = [] {
  std::array<byteClass, 256> t{};  // everything else: encoded
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = unreserved;
  for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = unreserved;
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = unreserved;
  for (unsigned char c : std::string_view("-._~")) t[c] = unreserved;
  for (unsigned char c : std::string_view("!#$&*+,/:;=?@[]")) t[c] = reserved;
  t['%'] = percent;
  return t;
}();

constexpr std::string_view failsafeURL = "#ZgotmplZ";

// Whether the scheme, lowered character by character, is one that cannot run
// script. Only ASCII lowered characters can spell an accepted scheme, so anything
// else stops the comparison early.
bool isSafeScheme(std::string_view scheme) {
  char lowered[6];
  std::size_t n = 0;
  while (!scheme.empty()) {
    const decodedRune d = decodeRune(scheme);
    scheme.remove_prefix(d.width);
    const auto r = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune)));
    // The length is tested before the write, so a seventh character ends the scan; six is the
    // length of "mailto", the longest accepted scheme.
    if (r >= 0x80 || n == sizeof lowered) return false;
    lowered[n++] = static_cast<char>(r);
  }
  const std::string_view s(lowered, n);
  return s == "http" || s == "https" || s == "mailto";
}

}  // namespace

Text urlFilter(Args args) {
  stringified s = stringify(args);
  if (s.type == contentTypeURL) return std::move(s.text);
  const std::string_view t = s.text.view();
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::move(s.text);
  const std::string_view scheme = t.substr(0, colon);
  // A slash first makes the colon part of a path: a relative URL.
  if (scheme.find('/') != std::string_view::npos) return std::move(s.text);
  // An empty scheme fails too, so ":x" becomes the failsafe, while "a/b:c" has already returned as
  // a relative URL.
  if (isSafeScheme(scheme)) return std::move(s.text);
  return Text(failsafeURL);
}

Text urlProcessor(bool norm, Args args) {
  stringified s = stringify(args);
  // Escaping an existing URL would encode its escapes again, turning "%20" into "%2520".
  if (s.type == contentTypeURL) norm = true;
  const std::string_view t = s.text.view();
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (urlByteClasses[c]) {
      case unreserved:
        continue;
      case reserved:
        if (norm) continue;
        break;
      case percent:
        // Both digits must lie inside the text: a trailing "%2" becomes "%252".
        if (norm && i + 2 < t.size() && isHex(static_cast<unsigned char>(t[i + 1])) &&
            isHex(static_cast<unsigned char>(t[i + 2]))) {
          i += 2;
          continue;
        }
        break;
      case encoded:
        break;
    }
    if (written == 0 && out.empty()) out.reserve(t.size() + t.size() / 2 + 8);
    // Copies the untouched run before this byte. Escaping "a b" appends "a", then "%20", sets
    // written to 2, and the tail adds "b".
    out += t.substr(written, i - written);
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += '%';
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0xF];
    written = i + 1;
  }
  // Each encoding leaves written at 1 or more, so 0 means that nothing changed.
  if (written == 0) return std::move(s.text);
  out += t.substr(written);
  return Text(std::move(out));
}

Text urlEscaper(Args args) { return urlProcessor(false, args); }
Text urlNormalizer(Args args) { return urlProcessor(true, args); }

}  // namespace tarn::strip
