// A path as it appears in a log line.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// `path` with its control bytes (below 0x20, and 0x7F) written as \xNN. A
// request can put any byte into its path through a percent-escape, and a raw
// line break there would end the log line early and let the client write
// lines of its own into the log.
std::string LoggedPath(std::string_view path);

// The same text, added to the end of `line`, so that a log line can be put
// together in one buffer.
void AppendLoggedPath(std::string& line, std::string_view path);

}  // namespace quillet
