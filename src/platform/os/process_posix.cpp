/*
 * Finds the current folder and copies main's arguments into strings.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "platform/os/process_host.h"

namespace platform {

CurrentFolder GetCurrentFolder() {
  // The folder's length has no useful upper bound, so grow until it fits.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return CurrentFolder{buf, true};
    }
    // Only ERANGE, a buffer too small, is worth another try: 256 bytes become 512, then 1024, up
    // to 1048576, where it gives up.
    if (errno != ERANGE || buf.size() >= (1u << 20)) return CurrentFolder{};
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> HostArguments(int argc, char** argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  // A null entry ends the list even when argc is larger.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace platform
