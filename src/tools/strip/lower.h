// Lower-casing for names the markup module compares: each character by its
// simple Unicode lower-case mapping (one character to one character), so
// U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE becomes a plain 'i'.
#pragma once

#include "tools/strip/text.h"

namespace tarn::strip {

// An undecodable byte becomes U+FFFD. `s` itself when nothing changes.
Text toLowerSimple(Text s);

// The simple lower-case mapping of one character.
char32_t lowerRune(char32_t r);

}  // namespace tarn::strip
