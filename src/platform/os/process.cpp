/*
 * Keeps one process-wide argument list behind a mutex, created on first use. A separate flag marks
 * it as recorded, so even an empty first list blocks later calls; readers get a copy.
 */
#include <mutex>

#include "platform/os/process.h"
#include "platform/os/process_host.h"

namespace platform {

namespace {

struct RecordedArguments {
  std::mutex mu;
  bool set = false;
  std::vector<std::string> args;
};

RecordedArguments& recorded() {
  static RecordedArguments r;
  return r;
}

}  // namespace

void SetProcessArguments(int argc, char** argv) {
  RecordedArguments& r = recorded();
  std::lock_guard lock(r.mu);
  if (r.set) return;
  r.set = true;
  r.args = HostArguments(argc, argv);
}

std::vector<std::string> ProcessArguments() {
  RecordedArguments& r = recorded();
  std::lock_guard lock(r.mu);
  return r.args;
}

}  // namespace platform
