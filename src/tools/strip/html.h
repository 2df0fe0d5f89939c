// The escapers and filters for values placed into HTML: text, the content of
// textarea and title elements, quoted and unquoted attribute values,
// attribute names and comments.
#pragma once

#include "tools/strip/js.h"  // replacementTable
#include "tools/strip/stringify.h"
#include "tools/strip/text.h"

namespace tarn::strip {

// For text and quoted attribute values: NUL, quotes, '&', '+', '<' and '>'.
extern const replacementTable htmlReplacementTable;  // 63 entries
// The same but for '&': for values of kind HTML, whose character references
// must come through intact.
extern const replacementTable htmlNormReplacementTable;  // 63 entries
// For unquoted attribute values: also white space, '=' and '`', and NUL as a
// reference rather than U+FFFD.
extern const replacementTable htmlNospaceReplacementTable;      // 97 entries
extern const replacementTable htmlNospaceNormReplacementTable;  // 97 entries, '&' kept

// `s` with each character the table names replaced by its entry (an
// undecodable byte counts as U+FFFD). Unless `badRunes`, the non-characters
// U+FDD0 to U+FDEF and U+FFF0 to U+FFFF, and so undecodable bytes, are written
// as numeric character references. `s` itself when nothing was replaced.
Text htmlReplacer(Text s, replacementTable table, bool badRunes);

// For HTML text. A value of kind HTML comes back as it is.
Text htmlEscaper(Args args);
// For the content of textarea and title elements, where tags are not
// recognised but references are: a value of kind HTML keeps its references.
Text rcdataEscaper(Args args);
// For a quoted attribute value. A value of kind HTML loses its tags and keeps
// its references.
Text attrEscaper(Args args);
// For an unquoted attribute value; as attrEscaper, and white space, '=' and
// '`' escaped too.
Text htmlNospaceEscaper(Args args);
// The value, lower-cased, if it is a harmless attribute name: ASCII letters
// and digits only, and not a name whose value holds script, style, URLs,
// markup or anything else of consequence. Otherwise "ZgotmplZ". A value of
// kind HTMLAttr comes back unchanged.
Text htmlNameFilter(Args args);
// Nothing, whatever the values: nothing put into a comment can be made safe.
Text commentEscaper(Args args);

}  // namespace tarn::strip
