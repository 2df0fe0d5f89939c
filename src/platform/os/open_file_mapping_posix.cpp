#include <sys/mman.h>
#include <unistd.h>

#include "platform/os/open_file.h"

namespace platform {

namespace {
// Only the start of a file is mapped: small files and small ranges near the
// start are what copying serves; the rest goes from the file directly.
constexpr std::uint64_t kMappedLimit = 1 << 20;
}  // namespace

OpenFile::Mapping::~Mapping() {
  if (data != nullptr) ::munmap(data, size);
}

std::string_view OpenFile::Mapped(std::uint64_t offset, std::size_t n) const {
  if (n == 0 || offset > kMappedLimit || n > kMappedLimit - offset || mapping_.refused) return {};
  const std::uint64_t end = offset + n;
  if (end > mapping_.size) {
    // Mapping past the file's end is allowed; the caller's status query has
    // just shown the file reaches `end`.
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = static_cast<std::size_t>((end + page - 1) / page * page);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) {
      mapping_.refused = true;
      return {};
    }
    if (mapping_.data != nullptr) ::munmap(mapping_.data, mapping_.size);
    mapping_.data = data;
    mapping_.size = size;
  }
  return {static_cast<const char*>(mapping_.data) + offset, n};
}

}  // namespace platform
