// Open files kept across requests, so a small file that is asked for again is
// not opened, examined and closed every time. A kept file is used only when
// the request's own status query shows that the path still names the very same
// file (device, inode, size, modification and change times); anything else is
// opened afresh, so every answer reflects the file as it is now.
#pragma once

#include <memory>
#include <string_view>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"

namespace platform::responder {

struct OpenedFile {
  std::shared_ptr<OpenFile> file;  // null on failure
  FileStatus status;               // the open file's status, or the failure's cause
};

// Opens `path`. `fresh`, when given, is a status query of `path` made during
// this request; a kept file that matches it is used without touching the
// file system again.
OpenedFile OpenForRequest(std::string_view path, const FileStatus* fresh);

// Lets go of a kept file once its path is known to be gone.
void ForgetOpenFile(std::string_view path);

}  // namespace platform::responder
