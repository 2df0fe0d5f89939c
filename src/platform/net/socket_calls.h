// The socket calls both Linux transports make of their own, and the one way
// they read a call's outcome: a call a signal interrupted is made again at
// once; one that found no room or no input (EAGAIN) waits until the socket is
// ready, the ring's way or the readiness way; anything else is a failure.
// The ring's operations report the same errors, negated, and are read alike.
#pragma once

#ifndef _WIN32

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/asio/buffer.hpp>

#include "platform/net/transport.h"

namespace platform::net {

// The call may succeed made again: the socket had no room or no input yet,
// or a signal came first.
inline bool TryAgain(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A send's buffers as the kernel reads them. It stays where it is while a
// call or a ring operation reads it, as the header points into it.
struct SendMessage {
  SendMessage() = default;
  SendMessage(const SendMessage&) = delete;
  SendMessage& operator=(const SendMessage&) = delete;

  // Points at the first kMaxSendBuffers of `buffers`.
  void Fill(std::span<const boost::asio::const_buffer> buffers);

  std::array<iovec, kMaxSendBuffers> vectors{};
  msghdr header{};
};

// A region of an open file to send.
struct FileRegion {
  int descriptor = -1;
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// Each takes what it can at once from the non-blocking `socket`, or gives it
// what it can: the bytes moved (zero from a receive: the client's end), or -1
// with errno, never EINTR.
ssize_t ReceiveNow(int socket, std::span<char> into);
ssize_t SendNow(int socket, const SendMessage& message);
ssize_t SendFileNow(int socket, const FileRegion& region);

// A send made by a call of the transport's own: `attempt()` makes it (one of
// the calls above), and where the socket is full `awaitRoom()` starts a wait
// after which the transport calls this again; false where it cannot. Ends
// the send unless the wait began.
template <class Attempt, class AwaitRoom>
SendResult SendOrAwaitRoom(Attempt&& attempt, AwaitRoom&& awaitRoom) {
  const ssize_t n = attempt();
  if (n > 0) return {true, true, static_cast<std::size_t>(n)};
  if (n < 0 && TryAgain(errno) && awaitRoom()) return {};
  return {true, false, 0};
}

}  // namespace platform::net

#endif
