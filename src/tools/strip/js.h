// The escapers for values placed into JavaScript: as an expression, inside a
// quoted string literal, and inside a regular-expression literal.
#pragma once

#include <span>
#include <string_view>

#include "tools/strip/stringify.h"
#include "tools/strip/text.h"

namespace tarn::strip {

// Texts indexed by code point; an empty entry leaves its character alone, and a
// table covers only the code points below its length.
using replacementTable = std::span<const std::string_view>;

extern const replacementTable jsStrReplacementTable;      // 93 entries, U+0000 to U+005C
extern const replacementTable jsStrNormReplacementTable;  // 63 entries: keeps backslashes
extern const replacementTable jsRegexpReplacementTable;   // 126 entries, U+0000 to U+007D

// `s` with each character the table names replaced by its entry, and U+2028
// and U+2029 written \u2028 and \u2029 whatever the table. Undecodable bytes are
// kept. `s` itself when nothing was replaced.
Text replace(Text s, replacementTable table);

// The value as a JavaScript expression, by way of JSON. A sole JS value comes
// back as it is and a sole JSStr value in double quotes; a value without a JSON
// form gives " /* reason */null ".
Text jsValEscaper(Args args);

// Text for the inside of a quoted string literal. A value marked as JSStr keeps
// its backslashes, so the escape sequences in it survive.
Text jsStrEscaper(Args args);

// Text for the inside of a regular-expression literal; "(?:)" rather than the
// empty text, which would turn "/" "/" into a line comment.
Text jsRegexpEscaper(Args args);

}  // namespace tarn::strip
