// Turning an escaper's arguments into one text and its content kind.
#pragma once

#include <span>

#include "collections/value.h"
#include "tools/strip/content.h"
#include "tools/strip/text.h"

namespace tarn::strip {

// The arguments every escaper takes: any number of values of any kind.
using Args = std::span<const Value>;

struct stringified {
  Text text;  // may borrow from the arguments
  contentType type;
};

// A sole argument that is plain text or a typed string, also behind any number
// of references, gives its own text (borrowed, not copied) and its kind. Any
// other arguments give their default formatting (formatList) as plain text,
// each argument first followed to a value with a text form of its own, an
// error, or the end of its references.
stringified stringify(Args args);

}  // namespace tarn::strip
