// The logger: whole lines to standard error, each starting with the local date
// and time as "YYYY/MM/DD HH:MM:SS ". Lines go out whole, one write holding
// one or many of them, so lines from concurrent requests never interleave.
// Plain printing of lines goes to standard output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes one line at once: for lines outside any event loop (start-up, the
// end), which have nothing to wait for.
void LogLine(std::string_view text);
void PrintLine(std::string_view text);

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time; the text is
// made at most once a second per thread.
std::string_view LocalTimePrefix();

// One event loop's log lines, whole and in order, kept until Write() puts
// them out in one write: the lines of a turn's many requests cost one system
// call. The loop writes them before that turn's responses leave, so a log
// read beside a client's own view never lags it.
class LogBatch {
 public:
  // Where the lines go; standard error unless a test reads them itself.
  using Sink = std::function<void(std::string_view lines)>;

  // `firstLine` is called when a line arrives while none is pending, so
  // the loop can see to writing the batch.
  explicit LogBatch(std::function<void()> firstLine = {}, Sink sink = {});
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  void Line(std::string_view text);
  // A line whose text `append` writes into the batch (after the prefix,
  // before the line end), so that composing it allocates nothing.
  template <typename Append>
  void LineFrom(Append&& append) {
    const bool first = pending_.empty();
    pending_.append(LocalTimePrefix());
    append(pending_);
    pending_.push_back('\n');
    Added(first);
  }

  // Writes what is pending, in one call.
  void Write();

 private:
  void Added(bool first);

  std::function<void()> firstLine_;
  Sink sink_;
  std::string pending_;
};

}  // namespace platform
