// Reducing HTML to the text a reader would see in it.
#pragma once

#include "tools/strip/text.h"

namespace tarn::strip {

// `html` without its tags, attributes, comments, and script and style
// content; the text and the content of textarea and title elements stay.
// Character references are not decoded. Malformed markup cuts the result at
// the first malformed spot, and an attribute value that never ends takes the
// rest of the text with it. `html` itself when the walk never left text.
Text StripTags(Text html);

}  // namespace tarn::strip
