/*
 * Compares two file statuses field by field; a failed status matches nothing, not even another
 * failed one.
 */
#include "platform/os/file_cache.h"

namespace platform {

bool SameVersion(const FileStatus& a, const FileStatus& b) {
  return a.ok() && b.ok() && a.isDir == b.isDir && a.device == b.device && a.inode == b.inode &&
         a.size == b.size && a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

}  // namespace platform
