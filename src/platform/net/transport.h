// Moves a connection's bytes: "receive what arrives next", "send these
// buffers". Each operation completes once, on the connection's event loop,
// through the connection's TransportEvents (a connection's first receive may
// report within the call); a receive and a send may be under way at the same
// time, but never two of either. One implementation per I/O style and host,
// each whole in its own file: readiness with a system call per read and write
// (plain_transport_posix.cpp, plain_transport_windows.cpp), and completion
// through the loop's io_uring (ring_transport_posix.cpp, Linux); the calls
// the two Linux ones make of their own, and how they read the outcome, are
// socket_calls.h. The connection does not know which it has, and a test
// hands it a fake one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/net/accepted_socket.h"
#include "platform/os/open_file.h"

namespace platform::net {

class Loop;

// The most buffers one send takes; a response is gathered a batch at a time.
inline constexpr std::size_t kMaxSendBuffers = 16;

class TransportEvents {
 public:
  // What arrived, valid during the call only; empty when the client ended
  // its side.
  virtual void OnReceived(std::string_view bytes) = 0;
  virtual void OnReceiveFailed() = 0;
  // A send that did not finish at once has sent `sent` bytes (at least one)
  // from the start of its buffers, or failed.
  virtual void OnSent(bool ok, std::size_t sent) = 0;
  // A hold on the connection, which keeps it alive while an operation that
  // holds it is under way.
  virtual std::shared_ptr<void> Retain() = 0;

 protected:
  ~TransportEvents() = default;
};

struct SendResult {
  bool finished = false;  // false: OnSent follows
  bool ok = true;
  std::size_t sent = 0;   // when finished and ok: bytes sent, at least one
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Starts a receive; OnReceived or OnReceiveFailed follows. A connection's
  // first receive may end within this call (its request has usually come
  // with it); any other ends from the loop.
  virtual void Receive() = 0;
  // Sends from the start of `buffers` (at most kMaxSendBuffers), which stay
  // as they are until the send has finished; it may take only part of them.
  virtual SendResult Send(std::span<const boost::asio::const_buffer> buffers) = 0;
  // Sends `length` bytes of `file` from `offset`, the socket taking the
  // file's pages by reference (the kernel holds them until the client has
  // read them): only for files whose bytes can never change, sealed copies.
  // It may take only part of them; `file` stays open until the send has
  // finished. Where the transport cannot (Windows), it fails.
  virtual SendResult SendFile(const OpenFile& file, std::uint64_t offset, std::size_t length);
  // No more bytes will be sent: the client sees the end of the stream once
  // what was sent has arrived.
  virtual void EndOutput() = 0;
  // Ends the connection now. Operations under way still complete (as
  // failed), and the socket is let go only once none is left.
  virtual void Close() = 0;
};

// The transport for `socket` on `loop`: through the loop's ring where it has
// one, the plain way otherwise.
std::unique_ptr<Transport> MakeTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events);

}  // namespace platform::net
