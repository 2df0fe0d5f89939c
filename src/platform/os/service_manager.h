// What a service manager that started the process hands it and asks of it,
// by the conventions such managers share: listening sockets handed over as
// descriptors 3 and up (LISTEN_FDS, LISTEN_PID, LISTEN_FDNAMES), and a
// datagram socket on which it wants to hear the process's state
// (NOTIFY_SOCKET). Each is taken from the environment once, while the
// process has a single thread, and the variables are removed, so that no
// child the process may start takes them for its own. On Windows there is
// no such manager: nothing is ever handed over, and telling does nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The first descriptor a manager hands over.
inline constexpr int kFirstHandedDescriptor = 3;

struct HandedDescriptor {
  int fd = -1;
  std::string name;  // from LISTEN_FDNAMES; empty where it names none
};

struct HandedDescriptors {
  // True when the variables were meant for this process: it was handed
  // `descriptors` (or, with `error` set, something it cannot use).
  bool handed = false;
  std::vector<HandedDescriptor> descriptors;
  std::string error;  // why variables meant for this process make no sense
};

// What LISTEN_FDS, LISTEN_PID and LISTEN_FDNAMES (each null where unset)
// hand to the process `ownPid`. Variables meant for another process (its
// parent's, say) or without LISTEN_PID hand nothing over; a count or names
// that do not parse are an error.
HandedDescriptors ParseHandedDescriptors(const char* fds, const char* pid, const char* names,
                                         long ownPid);

// This process's handed descriptors. Removes the three variables; marks
// every descriptor handed over close-on-exec.
HandedDescriptors TakeHandedDescriptors();

// Tells the manager of the process's state ("READY=1", "STOPPING=1") on its
// socket: a path, or an abstract name when it begins with '@'. Without one,
// telling does nothing.
class ServiceNotifier {
 public:
  explicit ServiceNotifier(std::string socket) : socket_(std::move(socket)) {}

  // The manager's socket from NOTIFY_SOCKET, which is then removed.
  static ServiceNotifier FromEnvironment();

  // Whether a manager wants to hear.
  bool listening() const { return !socket_.empty(); }

  // Sends `state` as one datagram; false when a manager asked to hear and
  // could not be told (a socket that is gone, or a name no socket can
  // have). The process carries on either way: the manager then sees what
  // it sees of a process that never tells.
  bool Tell(std::string_view state) const;

 private:
  std::string socket_;
};

}  // namespace platform
