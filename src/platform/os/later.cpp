/*
 * Keeps one callback and context per thread, so RunLater reaches only a runner installed on the
 * calling thread; installing again replaces the earlier one.
 */
#include "platform/os/later.h"

namespace platform {

namespace {
struct Runner {
  LaterRunner run = nullptr;
  void* context = nullptr;
};
thread_local Runner runner;
}  // namespace

void InstallLater(LaterRunner run, void* context) { runner = {run, context}; }

void RemoveLater() { runner = {}; }

bool RunLater(std::chrono::milliseconds delay, void (*work)()) {
  if (runner.run == nullptr) return false;
  runner.run(runner.context, delay, work);
  return true;
}

}  // namespace platform
