// The status cache where no change notification promises what a remembered
// answer rests on (every host but Linux): every query asks the system.
#include "platform/os/status_cache.h"

#ifndef __linux__

namespace platform {

struct StatusCache::State {};

StatusCache::StatusCache(bool) : wall_(nullptr) {}
StatusCache::~StatusCache() = default;

StatusCache::Found StatusCache::Query(std::string_view path, TimePoint) {
  ++counts_.asked;
  return {QueryStatus(path), nullptr};
}

std::shared_ptr<OpenFile> StatusCache::SealedCopy(std::string_view, const FileStatus&, TimePoint) {
  return nullptr;
}
bool StatusCache::Sweep(TimePoint) { return false; }
bool StatusCache::Watching() const { return false; }

}  // namespace platform

#endif
