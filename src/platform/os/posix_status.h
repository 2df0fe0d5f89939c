// What the POSIX side of the file status shares with the rest of the platform.
#pragma once

#include <sys/stat.h>

#include "platform/os/file_status.h"

namespace platform {
// ENOENT and ENOTDIR mean "does not exist"; EACCES/EPERM "access denied";
// EINVAL/ENAMETOOLONG an invalid name; everything else "another cause".
FailureCause CauseOfErrno(int err);
FileStatus StatusOf(const struct stat& st);
}  // namespace platform
