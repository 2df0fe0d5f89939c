// The file cache where no change notification promises what a remembered
// answer rests on (every host but Linux): every query asks the system, and
// nothing is held between requests.
#include "platform/os/file_cache.h"

#ifndef __linux__

namespace platform {

struct FileCache::State {};

FileCache::FileCache(bool) : state_(std::make_shared<State>()) {}
FileCache::FileCache(bool, Limits) : state_(std::make_shared<State>()) {}
FileCache::~FileCache() = default;

bool FileCache::Watching() const { return false; }
void FileCache::SetWallClock(WallClock) {}
void FileCache::AwaitCopies() {}
std::uint64_t FileCache::CopiesMade() const { return 0; }

FileCache::User::User(FileCache& cache) : cache_(&cache) {}
FileCache::User::OwnMounts::~OwnMounts() = default;
void FileCache::User::ReadChangesBeforeAnswering() {}

FileCache::Found FileCache::User::Query(std::string_view path, TimePoint) {
  ++counts_.asked;
  return {QueryStatus(path), nullptr, nullptr};
}

std::shared_ptr<OpenFile> FileCache::User::SealedCopy(std::string_view, const FileStatus&, TimePoint) {
  return nullptr;
}

bool FileCache::User::Sweep(TimePoint) { return false; }

}  // namespace platform

#endif
