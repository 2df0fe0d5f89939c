// A connection the listener has accepted and no transport has taken yet.
//
// On Linux it is the bare descriptor, accepted without the event library
// knowing of it: entering the library's readiness set costs a call on every
// connection, and leaving it another. The ring path never uses that set; the
// plain path reads and sends on the descriptor itself, and hands it to the
// library only for a wait that must go through it. Elsewhere it is the
// library's socket.
#pragma once

#ifdef __linux__
#include <unistd.h>

#include <utility>
#else
#include <boost/asio/ip/tcp.hpp>
#endif

namespace platform::net {

#ifdef __linux__
class AcceptedSocket {
 public:
  AcceptedSocket(int descriptor, bool v6) : descriptor_(descriptor), v6_(v6) {}
  AcceptedSocket(AcceptedSocket&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), v6_(other.v6_) {}
  AcceptedSocket& operator=(AcceptedSocket&&) = delete;
  // Never taken (the loop it was meant for ended first): closed here.
  ~AcceptedSocket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  // The descriptor, which the caller closes from now on.
  int Release() { return std::exchange(descriptor_, -1); }
  // Whether it was accepted on an IPv6 socket (which takes IPv4 clients too).
  bool v6() const { return v6_; }

 private:
  int descriptor_;
  bool v6_;
};
#else
using AcceptedSocket = boost::asio::ip::tcp::socket;
#endif

}  // namespace platform::net
