// What answering a request needs of the thread that answers it, besides
// the request itself: the files as that thread sees them, its batch of log
// lines, and the time the request is answered at.
#pragma once

#include <chrono>

#include "platform/os/file_cache.h"
#include "platform/os/logger.h"

namespace platform {

struct RequestContext {
  FileCache::User* files = nullptr;
  LogBatch* log = nullptr;
  // To within a clock tick, which is all that file status and time limits
  // need.
  std::chrono::steady_clock::time_point now{};
};

}  // namespace platform
