// A path as the system's calls take it. The system reads at most PATH_MAX
// bytes of path in one call and refuses a longer one outright, though what
// it names may well exist, or, far more often, plainly not: a request's
// path is the client's to make as long as a head allows. A longer path is
// therefore walked a piece at a time, each piece looked up from the folder
// the one before led to, which is the walk the system makes of a whole path
// (links followed, rights checked, every name but the last a folder); what
// is left is named relative to the last folder, for the *at calls.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class SystemPath {
 public:
  explicit SystemPath(std::string_view path);
  ~SystemPath();
  SystemPath(const SystemPath&) = delete;
  SystemPath& operator=(const SystemPath&) = delete;

  // False when a leading piece of a long path failed; error() says why, as
  // errno does.
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  // The folder the name is looked up in (AT_FDCWD for a path of usual
  // length) and the name, NUL-terminated.
  int dir() const { return dir_; }
  const char* name() const { return name_; }

 private:
  int dir_;
  int error_ = 0;
  const char* name_ = "";
  std::string onHeap_;
  // A path of usual length is copied here, so a status query costs no heap
  // allocation.
  char onStack_[1024];
};

}  // namespace platform
