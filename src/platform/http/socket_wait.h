// Waits until a socket has input (or its end) to read, or room to write,
// holding no buffer meanwhile and spending no system call of its own: the
// event loop already watches every socket, so the wait only asks to be told.
// The loop tells of changes, not of states: wait for input only once what
// was there has been read, and for room only once a write found none.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace platform::http {

class SocketWait {
 public:
  enum class For { Input, Room };
  // `ready(context, ok)` runs on the socket's event loop; ok is false when the
  // wait ended without the socket being ready: it was closed or the loop is
  // stopping.
  using Ready = void (*)(void* context, bool ok);

  SocketWait();
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // One wait at a time. `owner` is held until `ready` has run.
  void Start(boost::asio::ip::tcp::socket& socket, For what, Ready ready,
             std::shared_ptr<void> owner);

 private:
  struct Op;
  std::unique_ptr<Op> op_;
};

}  // namespace platform::http
