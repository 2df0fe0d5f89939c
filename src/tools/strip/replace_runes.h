// The loop under the table-driven escapers: walk a text character by character,
// copy what stays and put a replacement where one is asked for. Which characters
// are replaced, and by what, is the caller's policy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "tools/strip/text.h"
#include "tools/strip/utf8.h"

namespace tarn::strip {

// `s` with each character replaced by `replacementFor(decodedRune)` where that
// answer is not empty (an undecodable byte comes as U+FFFD, one byte wide). An
// answer need live only until the next call. `s` itself, borrowed or owned as it
// came, when nothing was replaced.
template <typename ReplacementFor>
Text replaceRunes(Text s, ReplacementFor&& replacementFor) {
  const std::string_view t = s.view();
  std::string out;
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    const decodedRune d = c < 0x80 ? decodedRune{c, 1} : decodeRune(t.substr(i));
    const std::string_view replacement = replacementFor(d);
    if (!replacement.empty()) {
      if (written == 0) out.reserve(t.size() + t.size() / 2 + 16);
      out.append(t.substr(written, i - written));
      out.append(replacement);
      written = i + d.width;
    }
    i += d.width;
  }
  if (written == 0) return s;
  out.append(t.substr(written));
  return Text(std::move(out));
}

}  // namespace tarn::strip
