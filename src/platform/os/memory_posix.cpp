#include "platform/os/memory.h"

#include <cstdlib>  // names the C library, for the test below
#include <fstream>
#include <sstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

#if defined(__GLIBC__)
// Blocks from this size on are mapped on their own. A fixed value also stops
// the allocator from raising it each time such a block is freed.
constexpr int kOwnMapping = 64 * 1024;

void PreferReturningMemory() { mallopt(M_MMAP_THRESHOLD, kOwnMapping); }
void ReturnFreedMemory() { malloc_trim(0); }
#else
void PreferReturningMemory() {}
void ReturnFreedMemory() {}
#endif

namespace {

// A number from the first line of `path`; nothing for "max" or a file that
// is not there.
bool ReadNumber(const std::string& path, std::uint64_t& value) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word.empty() || word[0] < '0' || word[0] > '9') return false;
  value = std::stoull(word);
  return true;
}

// "MemAvailable:" of /proc/meminfo, in bytes.
std::uint64_t MachineAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    std::uint64_t kib = 0;
    fields >> kib;
    return kib * 1024;
  }
  return 0;
}

// What the memory group this process is in still allows: its limit less its
// use, for the version 2 hierarchy ("0::/path") and version 1's memory
// controller ("N:memory:/path").
bool GroupAllowance(std::uint64_t& allowed) {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    bool found = false;
    if (controllers.empty()) {
      const std::string base = "/sys/fs/cgroup" + path;
      found = ReadNumber(base + "/memory.max", limit) && ReadNumber(base + "/memory.current", used);
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      const std::string base = "/sys/fs/cgroup/memory" + path;
      found = ReadNumber(base + "/memory.limit_in_bytes", limit) &&
              ReadNumber(base + "/memory.usage_in_bytes", used);
    }
    if (found) {
      allowed = limit > used ? limit - used : 0;
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t MemoryAllowance() {
  const std::uint64_t machine = MachineAvailable();
  std::uint64_t group = 0;
  if (GroupAllowance(group) && (machine == 0 || group < machine)) return group;
  return machine;
}

}  // namespace platform
