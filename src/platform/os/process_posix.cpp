#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/process.h"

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

CurrentFolder GetCurrentFolder() {
  // The folder's length has no useful upper bound, so grow until it fits.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return CurrentFolder{buf, true};
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return CurrentFolder{};
    buf.resize(buf.size() * 2);
  }
}

void SetProcessArguments(int argc, char** argv) {
  RecordedArguments& r = recorded();
  std::lock_guard lock(r.mu);
  if (r.set) return;
  r.set = true;
  if (argv == nullptr) return;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) r.args.emplace_back(argv[i]);
}

std::vector<std::string> ProcessArguments() {
  RecordedArguments& r = recorded();
  std::lock_guard lock(r.mu);
  return r.args;
}

}  // namespace platform
