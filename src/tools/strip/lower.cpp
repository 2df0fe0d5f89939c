#include "tools/strip/lower.h"

#include <utf8proc.h>

#include <string>

#include "tools/strip/utf8.h"

namespace tarn::strip {

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= U'A' && r <= U'Z') ? r + (U'a' - U'A') : r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

Text toLowerSimple(Text s) {
  const std::string_view t = s.view();
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const decodedRune d = decodeRune(t.substr(i));
    const char32_t lowered = lowerRune(d.rune);
    // An undecodable byte reads as U+FFFD and is written as one.
    const bool differs = lowered != d.rune || (d.rune == runeError && d.width == 1);
    if (differs && !changed) {
      changed = true;
      out.reserve(t.size());  // a short name then stays within the string itself
      out.append(t.substr(0, i));
    }
    if (changed) appendRune(out, lowered);
    i += d.width;
  }
  if (!changed) return s;
  return Text(std::move(out));
}

}  // namespace tarn::strip
