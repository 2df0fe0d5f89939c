#include "platform/os/service_manager.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// More than any manager hands over (each is a listening line of its socket
// units), and few enough that a count from a garbled variable costs nothing.
constexpr long kMostHandedDescriptors = 1 << 16;

// A decimal number and nothing else: no sign, no blanks, no trailing text.
bool ParseCount(std::string_view text, long& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> split;
  for (;;) {
    const std::size_t colon = names.find(':');
    split.emplace_back(names.substr(0, colon));
    if (colon == std::string_view::npos) return split;
    names.remove_prefix(colon + 1);
  }
}

}  // namespace

HandedDescriptors ParseHandedDescriptors(const char* fds, const char* pid, const char* names,
                                         long ownPid) {
  HandedDescriptors result;
  // No process named, or another one: the variables are someone else's,
  // left to a child by a parent that did not take them out.
  if (pid == nullptr || fds == nullptr) return result;
  long forPid = 0;
  if (!ParseCount(pid, forPid) || forPid == 0) {
    result.handed = true;
    result.error = std::string("LISTEN_PID=") + pid + ": not a process id";
    return result;
  }
  if (forPid != ownPid) return result;
  long count = 0;
  if (!ParseCount(fds, count) || count > kMostHandedDescriptors) {
    result.handed = true;
    result.error = std::string("LISTEN_FDS=") + fds + ": not a count of descriptors";
    return result;
  }
  if (count == 0) return result;  // a manager that had nothing to hand over
  result.handed = true;
  std::vector<std::string> named;
  if (names != nullptr) {
    named = SplitNames(names);
    if (named.size() != static_cast<std::size_t>(count)) {
      result.error = std::string("LISTEN_FDNAMES=") + names + ": " + std::to_string(named.size()) +
                     " names for LISTEN_FDS=" + fds;
      return result;
    }
  }
  for (long i = 0; i < count; ++i) {
    HandedDescriptor d;
    d.fd = kFirstHandedDescriptor + static_cast<int>(i);
    if (!named.empty()) d.name = std::move(named[static_cast<std::size_t>(i)]);
    result.descriptors.push_back(std::move(d));
  }
  return result;
}

}  // namespace platform
