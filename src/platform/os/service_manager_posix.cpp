/*
 * Reads what a service manager left in the environment and sends it state messages over a Unix
 * datagram socket. Both readers copy the values they need before unsetting the variables, since
 * unsetenv may invalidate what getenv returned. Tell opens and closes a socket of its own for each
 * message, so nothing stays connected in between.
 */
#include "platform/os/service_manager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

HandedDescriptors TakeHandedDescriptors() {
  HandedDescriptors handed = ParseHandedDescriptors(
      std::getenv("LISTEN_FDS"), std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDNAMES"), ::getpid());
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDNAMES");
  // A number that is not open fails at F_GETFD; the loop still marks the rest, and the first
  // failure is kept.
  for (const HandedDescriptor& d : handed.descriptors) {
    const int flags = ::fcntl(d.fd, F_GETFD);
    if (flags < 0 || ::fcntl(d.fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
      if (handed.error.empty()) {
        handed.error = "LISTEN_FDS: descriptor " + std::to_string(d.fd) + ": " + std::strerror(errno);
      }
    }
  }
  return handed;
}

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  ServiceNotifier notifier(socket != nullptr ? socket : "");
  ::unsetenv("NOTIFY_SOCKET");
  return notifier;
}

bool ServiceNotifier::Tell(std::string_view state) const {
  if (socket_.empty()) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path, or an abstract name: '@' stands for the leading NUL byte.
  if ((socket_[0] != '/' && socket_[0] != '@') || socket_.size() > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  if (socket_[0] == '@') address.sun_path[0] = '\0';
  // Counts only the name's own bytes, since trailing zeros would become part of an abstract name:
  // "@ab" gives the offset plus 3.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace platform
