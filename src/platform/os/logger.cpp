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
  return {cache.text, cache.size};
}

namespace {
// A batch larger than this is written at once rather than waiting for the
// end of the turn.
constexpr std::size_t kBatchLimit = 64 * 1024;

struct Deferral {
  void (*schedule)(void*) = nullptr;
  void* context = nullptr;
  bool scheduled = false;
  std::string pending;
};
thread_local Deferral deferral;
thread_local std::string* captured = nullptr;
}  // namespace

void CaptureLogLines(std::string* into) { captured = into; }

void LogLine(std::string_view text) {
  std::string_view prefix = LocalTimePrefix();
  if (captured != nullptr) {
    captured->append(prefix).append(text).push_back('\n');
    return;
  }
  if (deferral.schedule != nullptr) {
    deferral.pending.append(prefix).append(text).push_back('\n');
    if (deferral.pending.size() >= kBatchLimit) {
      FlushLog();
    } else if (!deferral.scheduled) {
      deferral.scheduled = true;
      deferral.schedule(deferral.context);
    }
    return;
  }
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  WriteAll(OutputStream::Error, line);
}

void DeferLogLines(void (*scheduleFlush)(void*), void* context) {
  deferral.schedule = scheduleFlush;
  deferral.context = context;
}

void StopDeferringLogLines() {
  FlushLog();
  deferral.schedule = nullptr;
  deferral.context = nullptr;
}

void FlushLog() {
  deferral.scheduled = false;
  if (deferral.pending.empty()) return;
  WriteAll(OutputStream::Error, deferral.pending);
  deferral.pending.clear();
  if (deferral.pending.capacity() > kBatchLimit) deferral.pending.shrink_to_fit();
}

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  WriteAll(OutputStream::Out, line);
}

}  // namespace platform
