#include "platform/os/open_file.h"

namespace platform {

// Files are always read into memory here: a mapped view of a file that
// shrinks cannot be handed safely to a socket write.
OpenFile::Mapping::~Mapping() = default;

std::string_view OpenFile::Mapped(std::uint64_t, std::size_t, std::uint64_t) const { return {}; }

}  // namespace platform
