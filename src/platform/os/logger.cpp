/*
 * Stamps lines with the local time and writes them either at once or through a batch. In a batch,
 * Line goes through LineFrom, which appends the stamped line to pending_ and calls Added; that
 * writes a batch that has grown large, or else signals its first line. Write hands the text to the
 * sink or standard error and empties it.
 */
#include "platform/os/logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/os/coarse_clock.h"
#include "platform/os/raw_output.h"

namespace platform {

namespace {
struct PrefixCache {
  std::time_t second = -1;
  char text[32] = {};
  std::size_t size = 0;
};
}  // namespace

std::string_view LocalTimePrefix() {
  thread_local PrefixCache cache;
  std::time_t now = std::chrono::system_clock::to_time_t(CoarseSystemNow());
  if (now != cache.second) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    int n = std::snprintf(cache.text, sizeof cache.text, "%04d/%02d/%02d %02d:%02d:%02d ",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
    cache.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    cache.second = now;
  }
  // The view points into this thread's cache, which a call in a later second overwrites, so
  // callers copy it before then.
  return {cache.text, cache.size};
}

namespace {
// A batch larger than this is written at once rather than waiting for the
// end of the turn.
constexpr std::size_t kBatchLimit = 64 * 1024;

std::string WithPrefix(std::string_view text) {
  std::string_view prefix = LocalTimePrefix();
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  return line;
}
}  // namespace

void LogLine(std::string_view text) { WriteAll(OutputStream::Error, WithPrefix(text)); }

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  WriteAll(OutputStream::Out, line);
}

LogBatch::LogBatch(std::function<void()> firstLine, Sink sink)
    : firstLine_(std::move(firstLine)), sink_(std::move(sink)) {}

void LogBatch::Line(std::string_view text) {
  LineFrom([text](std::string& out) { out.append(text); });
}

void LogBatch::Added(bool first) {
  if (pending_.size() >= kBatchLimit) {
    // A first line that alone reaches 65536 bytes is written here without calling firstLine_, as
    // nothing stays pending.
    Write();
  } else if (first && firstLine_) {
    firstLine_();
  }
}

void LogBatch::Write() {
  if (pending_.empty()) return;
  if (sink_) {
    sink_(pending_);
  } else {
    WriteAll(OutputStream::Error, pending_);
  }
  pending_.clear();
  // clear() keeps the capacity for the next batch; only a buffer grown past the limit is given up.
  if (pending_.capacity() > kBatchLimit) pending_.shrink_to_fit();
}

}  // namespace platform
