// A path as it appears in a log line.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// `path` with every byte of a control character written as \xNN: the C0
// bytes and DEL, the C1 controls (U+0080 to U+009F, NEL among them), the
// line and paragraph separators U+2028 and U+2029, and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069). A
// request can put any byte into its path through a percent-escape: a raw line
// break there would end the log line early and let the client write lines of
// its own into the log, and a bidirectional control would make a viewer show
// the line's text in another order than it was written.
std::string LoggedPath(std::string_view path);

// The same text, added to the end of `line`, so that a log line can be put
// together in one buffer.
void AppendLoggedPath(std::string& line, std::string_view path);

}  // namespace quillet
