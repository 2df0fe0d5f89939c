#include "platform/os/open_file.h"

namespace platform {

// Files are always read into memory here: a mapped view of a file that
// shrinks cannot be handed safely to a socket write.
OpenFile::Mapping::~Mapping() = default;

std::string_view OpenFile::Mapped(std::uint64_t, std::size_t, std::uint64_t) const { return {}; }

// Bodies are never handed to a socket by reference here.
std::shared_ptr<OpenFile> OpenFile::SealedCopyOf(const OpenFile&, std::uint64_t) { return nullptr; }

}  // namespace platform
