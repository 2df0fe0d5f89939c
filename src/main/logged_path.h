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
//
// Every byte that is not part of well-formed UTF-8 is written as \xNN too, so
// that no raw byte above 0x7F reaches the log on its own: read as Latin-1 or
// by a terminal that takes 8-bit controls, 0x85 is a line end and 0x9B
// begins an escape sequence. Ill-formed are continuation bytes without a lead,
// lead bytes whose sequence is cut short, overlong forms, surrogates and code
// points above U+10FFFF (C0, C1 and F5 to FF never begin a character). A byte
// that does not begin a well-formed sequence is escaped alone and reading
// goes on at the next byte: a cut-short sequence is thus escaped byte by byte
// (its later bytes are continuation bytes, which cannot begin one either),
// and a character right after it is kept as written. Well-formed text that is
// not a control stays as it is.
std::string LoggedPath(std::string_view path);

// The same text, added to the end of `line`, so that a log line can be put
// together in one buffer.
void AppendLoggedPath(std::string& line, std::string_view path);

}  // namespace quillet
