// The logger: whole lines to standard error, each starting with the local date
// and time as "YYYY/MM/DD HH:MM:SS ". A line costs one write, so lines from
// concurrent requests never interleave. Plain printing of lines goes to
// standard output.
#pragma once

#include <string_view>

namespace platform {

void LogLine(std::string_view text);
void PrintLine(std::string_view text);

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time; the text is
// made at most once a second per thread.
std::string_view LocalTimePrefix();

}  // namespace platform
