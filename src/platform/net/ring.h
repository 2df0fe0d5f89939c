// A submission ring for the socket reads and writes, and the file reads, of
// one event loop (io_uring, on Linux). What the loop's connections ask for
// during one turn goes to the kernel in one call, and what finished comes
// back together, instead of a system call for every read and every write;
// a file read waits for the disk in the kernel, not on the loop.
//
// Where there is no ring (another system, a build without liburing, a kernel
// without the needed features, a sandbox that forbids it, or
// QUILLET_NO_IO_URING set to anything in the environment), Ring::Open gives
// none and connections make their own calls.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "platform/net/socket_calls.h"
#include "platform/net/transport.h"

namespace platform::net {

// One read or write in flight, kept by its owner until `done` has run.
struct RingOp {
  // `result` is what the system call would have returned (bytes, or a
  // negative errno); `data` holds the bytes received, valid during the call
  // only.
  using Done = void (*)(void* context, int result, const char* data);

  Done done = nullptr;
  void* context = nullptr;
  std::shared_ptr<void> hold;  // kept alive until the last `done` returns
  bool busy = false;
};

class Ring {
 public:
  // A ring for the loop of `io`, made on the thread that runs that loop: the
  // ring takes submissions from that thread only. `beforeSubmit` runs each
  // time the ring hands queued work to the kernel; `readChangesBeforeAnswering`
  // each time bytes may have come in from clients, before the first of them
  // is handed on, so that the loop's file cache reads what changed on disk
  // before it answers them from memory.
  // Null where there is none.
  static std::unique_ptr<Ring> Open(boost::asio::io_context& io, std::function<void()> beforeSubmit,
                                    std::function<void()> readChangesBeforeAnswering);

  // Ends every operation still in flight; their owners are let go without
  // being called, as the loop they would go on in has stopped.
  ~Ring();
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

#ifndef _WIN32
  // Queues a read of whatever arrives next on `fd`, into a buffer the ring
  // lends for the length of `done`. False when the ring is stopping.
  bool Receive(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold);
  // Queues reads of whatever arrives on `fd`, each into a lent buffer and
  // reported through `done` as it lands, for as long as `op.busy` stays true
  // in the report: the reads end at the end of the stream, a failure, a
  // moment with no buffer free, or a cancel. False when the ring is
  // stopping.
  bool ReceiveEach(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold);
  // Queues a write of `message`, which must stay as it is until `done` runs.
  // False when the ring is stopping.
  bool Send(int fd, const msghdr& message, RingOp& op, RingOp::Done done, void* context,
            std::shared_ptr<void> hold);

  // Queues a read of `length` bytes of the file `fd` at `offset` into
  // `into`, which must stay as it is until `done` runs. False when the ring
  // is stopping.
  bool ReadFile(int fd, char* into, std::size_t length, std::uint64_t offset, RingOp& op, RingOp::Done done,
                void* context, std::shared_ptr<void> hold);
  // Queues a wait until `fd` can be written to; `done` gets the poll's
  // result. False when the ring is stopping.
  bool AwaitWritable(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold);
  // What must happen before a transport's own send leaves, as before the
  // ring's (the turn's log lines).
  void BeforeOwnSend();

  // A send as the kernel reads it until it completes. Kept in a pool of the
  // ring's, so an idle connection holds none and a busy one allocates none.
  using SendState = SendMessage;
  std::unique_ptr<SendState> TakeSendState();
  void GiveSendState(std::unique_ptr<SendState> state);
#endif

  // Bytes came in outside the ring (a read of its own by a transport): as
  // `readChangesBeforeAnswering` for bytes the ring received.
  void ReadChangesBeforeAnswering();

  // Asks the kernel to end `op` early; it still ends through its `done`,
  // with -ECANCELED unless it had finished already.
  void Cancel(RingOp& op);

  struct State;

 private:
  explicit Ring(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::net
