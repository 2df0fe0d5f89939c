/*
 * Picks the host's path rules at compile time, by target.
 */
#include "platform/os/path_rules.h"

namespace platform {

const PathRules& HostPathRules() {
#ifdef _WIN32
  return WindowsPathRules();
#else
  return PosixPathRules();
#endif
}

}  // namespace platform
