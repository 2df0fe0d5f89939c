#include <algorithm>
#include <string>

#include "platform/os/open_file.h"

namespace platform {

FileStatus OpenFile::StatusWithStart(FileStart& start) const {
  char bytes[kStartBytes];
  const std::int64_t n = ReadCached(bytes, sizeof bytes, 0);
  const FileStatus status = Status();
  start = StartOf(bytes, n, status);
  return status;
}

FileStart OpenFile::StartOf(const char* bytes, std::int64_t read, const FileStatus& after) {
  if (read <= 0 || !after.ok() || after.isDir) return nullptr;
  // What lies past the size after the read may be a cut's zeros.
  const auto kept = std::min<std::uint64_t>(static_cast<std::uint64_t>(read), after.size);
  if (kept == 0) return nullptr;
  return std::make_shared<const std::string>(bytes, static_cast<std::size_t>(kept));
}

}  // namespace platform
