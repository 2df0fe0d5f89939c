// A submission ring for the socket reads and writes of one event loop
// (io_uring, on Linux). What the loop's connections ask for during one turn
// goes to the kernel in one call, and what finished comes back together,
// instead of a system call for every read and every write.
//
// Where there is no ring (another system, a build without liburing, a kernel
// without the needed features, a sandbox that forbids it, or
// QUILLET_NO_IO_URING set to anything in the environment), HaveRing() is
// false and connections make their own calls.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace platform::http {

class Transport;
class TransportEvents;

// One read or write in flight, kept by its owner until `done` has run.
struct RingOp {
  // `result` is what the system call would have returned (bytes, or a
  // negative errno); `data` holds the bytes received, valid during the call
  // only.
  using Done = void (*)(void* context, int result, const char* data);

  Done done = nullptr;
  void* context = nullptr;
  std::shared_ptr<void> hold;  // kept alive until `done` returns
  bool busy = false;
};

// Whether the calling thread's event loop has a ring.
bool HaveRing();

#ifndef _WIN32
// Queues a read of whatever arrives next on `fd`, into a buffer the loop
// lends for the length of `done`. False when the loop is stopping.
bool RingReceive(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold);

// Queues a write of `message`, which must stay as it is until `done` runs.
// False when the loop is stopping.
bool RingSend(int fd, const msghdr& message, RingOp& op, RingOp::Done done, void* context,
              std::shared_ptr<void> hold);
#endif

// Asks the kernel to end `op` early; it still ends through its `done`, with
// -ECANCELED unless it had finished already.
void RingCancel(RingOp& op);

// A transport whose reads and writes go through the calling thread's ring;
// null where there is none.
std::unique_ptr<Transport> MakeRingTransport(boost::asio::ip::tcp::socket& socket,
                                             TransportEvents& events);

// Gives the calling thread's event loop a ring for as long as it lives; made
// and destroyed on the loop's own thread.
class LoopRing {
 public:
  explicit LoopRing(boost::asio::io_context& loop);
  ~LoopRing();
  LoopRing(const LoopRing&) = delete;
  LoopRing& operator=(const LoopRing&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::http
