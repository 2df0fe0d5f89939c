// The logger: whole lines to standard error, each starting with the local date
// and time as "YYYY/MM/DD HH:MM:SS ". A line costs one write, so lines from
// concurrent requests never interleave. Plain printing of lines goes to
// standard output.
#pragma once

#include <string>
#include <string_view>

namespace platform {

void LogLine(std::string_view text);
void PrintLine(std::string_view text);

// Batching for event-loop threads: while a thread has a deferral installed,
// its log lines collect in a buffer and `scheduleFlush` is called once per
// batch (the server posts FlushLog to the end of the loop's current turn), so
// the lines of many requests cost one write. Lines stay whole and in order.
void DeferLogLines(void (*scheduleFlush)(void* context), void* context);
void StopDeferringLogLines();  // flushes what is pending
void FlushLog();

// Until called again with nullptr, this thread's log lines are appended to
// `into`, each whole with its prefix and line end, instead of being written:
// tests that run requests in process read what each one logged.
void CaptureLogLines(std::string* into);

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time; the text is
// made at most once a second per thread.
std::string_view LocalTimePrefix();

}  // namespace platform
