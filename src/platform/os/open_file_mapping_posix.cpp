#include <sys/mman.h>
#include <unistd.h>

#include "platform/os/open_file.h"

namespace platform {

namespace {
// Only the start of a file is mapped: small files and small ranges near the
// start are what sending straight from the system's cache serves; the rest is
// read in steps. The start's mapping lives as long as the open file, which
// the file cache keeps across requests, so its pages are mapped once for
// many requests. Mapping the rest afresh for each response, a stretch at a
// time, would cost more than it saves: setting up page tables is dear, on
// virtual machines above all.
constexpr std::uint64_t kMappedLimit = 1 << 20;
}  // namespace

OpenFile::Mapping::~Mapping() {
  if (data != nullptr) ::munmap(data, size);
}

std::string_view OpenFile::Mapped(std::uint64_t offset, std::size_t n, std::uint64_t fileSize) const {
  if (!mapping_.tried) {
    mapping_.tried = true;
    const std::uint64_t want = fileSize < kMappedLimit ? fileSize : kMappedLimit;
    if (want > 0) {
      static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      const std::size_t size = static_cast<std::size_t>((want + page - 1) / page * page);
      void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
      if (data != MAP_FAILED) {
        mapping_.data = data;
        mapping_.size = size;
        mapping_.bytes = static_cast<std::size_t>(want);
      }
    }
  }
  if (n == 0 || offset > mapping_.bytes || n > mapping_.bytes - offset) return {};
  return {static_cast<const char*>(mapping_.data) + offset, n};
}

}  // namespace platform
