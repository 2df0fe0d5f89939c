// Waits until a connection's socket has input (or its end) to read, holding
// no buffer meanwhile and spending no system call of its own: the event loop
// already watches every socket, so the wait only asks to be told. The reader
// then reads into memory its event loop shares, once per arrival.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace platform::http {

class InputWait {
 public:
  // `ready(context, ok)` runs on the socket's event loop; ok is false when the
  // wait ended without input: the socket was closed or the loop is stopping.
  using Ready = void (*)(void* context, bool ok);

  InputWait();
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  // One wait at a time. `owner` is held until `ready` has run.
  void Start(boost::asio::ip::tcp::socket& socket, Ready ready, std::shared_ptr<void> owner);

 private:
  struct Op;
  std::unique_ptr<Op> op_;
};

}  // namespace platform::http
