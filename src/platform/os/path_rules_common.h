// The lexical steps both path flavours share. Internal to the path rules.
#pragma once

#include <string>
#include <string_view>

namespace platform::pathrules {

// Cleans the part of a path after its volume name: separators (as told by
// `isSep`) collapse and become `sep`, "." elements vanish, ".." removes the
// element before it, is dropped at the root and kept at the start of a relative
// path. A rooted rest keeps one leading separator; an unrooted rest that comes
// out empty gives the empty text (the caller decides what stands for it).
std::string cleanRest(std::string_view rest, char sep, bool (*isSep)(char));

}  // namespace platform::pathrules
