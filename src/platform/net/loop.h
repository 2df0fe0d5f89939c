// One event loop and everything its connections share: the ring (where the
// system gives one), the lists of their time limits, the turn's log lines,
// and its way to the process's file cache. Each connection is handed its
// loop; nothing in it but the file cache is shared with another loop, so
// nothing else in it is locked, and nothing of it hides in a thread's own
// storage.
//
// A turn of the loop: what completed is reaped, each connection's exchange
// reads and plans, the turn's log lines are written once, the turn's sends go
// to the kernel, and the loop waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/deadlines.h"
#include "platform/net/ring.h"
#include "platform/net/time_limits.h"
#include "platform/os/file_cache.h"
#include "platform/os/logger.h"
#include "platform/os/open_file.h"
#include "platform/os/request_context.h"

namespace platform::net {

#ifdef __linux__
class Readiness;
#endif

// A send that waits for the end of the loop's turn.
class QueuedSend {
 public:
  // Makes the send; the bytes that went at once (none where it waits for
  // room, or failed).
  virtual std::size_t SendQueued() = 0;

 protected:
  ~QueuedSend() = default;
};

class Loop {
 public:
  // Made on the thread that runs `io`: a ring takes work only from the thread
  // that made it. Without `useRing`, or where the system gives no ring, every
  // read and write is a system call of its own. `logSink` takes the log
  // lines instead of standard error (for tests). `files` is the process's
  // file cache, shared with the other loops; without it the loop has one of
  // its own.
  Loop(boost::asio::io_context& io, const TimeLimits& limits, bool useRing,
       LogBatch::Sink logSink = {}, FileCache* files = nullptr);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  boost::asio::io_context& io() const { return io_; }
  // Null where reads and writes are system calls of their own.
  Ring* ring() const { return ring_.get(); }
  LogBatch& log() { return log_; }
  FileCache::User& files() { return files_; }
  // What a request answered now on this loop is answered with.
  RequestContext Context() { return {&files_, &log_, Now()}; }
  // Bytes came in from clients: the file cache reads what changed on disk
  // until now before it answers a request among them from memory.
  void ReadChangesBeforeAnswering() { files_.ReadChangesBeforeAnswering(); }
  const TimeLimits& limits() const { return deadlines_.limits(); }
  // A connection handed to this loop has ended (or was let go unserved). The
  // listener, on its own thread, counts what it handed to each loop, and
  // this what ended, to know how many each serves.
  void ConnectionEnded() { ended_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t ConnectionsEnded() const { return ended_.load(std::memory_order_relaxed); }

  // The time to within a clock tick, which is all that time limits and the
  // file cache need.
  TimePoint Now() const;

  // What must happen before the turn's sends leave: the turn's log lines are
  // written, so that no response reaches a client ahead of its request's
  // line. The ring runs it before it hands work to the kernel, a plain send
  // before its call.
  void BeforeSends();

  // `send` goes out at the end of this turn, with the turn's other sends,
  // after the turn's log lines; `hold` keeps its owner until then.
  void QueueSend(QueuedSend& send, std::shared_ptr<void> hold);

  // `work`, which may wait for the disk, runs on one of the process's
  // threads for that, and `then` on this loop once it is done; the loop
  // serves its other connections meanwhile.
  void RunOffLoop(std::function<void()> work, std::function<void()> then);
  // Reads `length` bytes of `file` at `offset` into `into` (which stays as
  // it is until `then` has run) without the loop waiting for it: through
  // the ring where the loop has one, with the turn's other work; on Windows
  // through the loop's completion port; else off the loop. `then` runs on
  // the loop with the count read (less at the file's end; negative for a
  // failure).
  void ReadFile(std::shared_ptr<const OpenFile> file, char* into, std::size_t length, std::uint64_t offset,
                std::function<void(std::int64_t)> then);

  // Where a connection that reads the readiness way reads into; what it holds
  // is valid until the loop's next read.
  std::span<char> ReceiveBuffer();
#ifdef __linux__
  // Where such a connection waits for input; null where the system gives
  // no set, and on a loop with a ring.
  Readiness* readiness() const { return readiness_.get(); }
#endif

  // `w` is timed as a wait of kind `wait` from now, under that kind's limit
  // (Wait::None: it is timed no longer).
  void SetTimeLimit(Watched& w, Wait wait);
  // A new connection's first head has begun; it is still timed from the
  // connection's start.
  void HeadBegun(Watched& w);

  // Out of descriptors: up to `count` connections that wait for nothing in
  // particular are ended. The number ended.
  std::size_t MakeRoom(std::size_t count);
  // The process holds too much for unfinished heads: the largest of this
  // loop's is refused.
  void ShedLargestHead();

  // What a tick does at `now`: limits that ran out end their waits, and the
  // file cache lets go of what it has held unused for long (Sweep). The
  // loop's own timer calls it with the clock's time, once a tick while
  // anything waits or the cache holds anything; a test calls it with a time
  // of its choosing.
  void Tick(TimePoint now);
  // No more ticks: the loop is ending.
  void StopTicking();

 private:
  void ScheduleTick();
  void SendQueued();

  boost::asio::io_context& io_;
  Deadlines deadlines_;
  LogBatch log_;
  std::unique_ptr<FileCache> ownFiles_;
  FileCache::User files_;
  boost::asio::steady_timer ticker_;
  bool ticking_ = false;
  bool stopped_ = false;
  bool logWritePosted_ = false;
  std::vector<std::pair<QueuedSend*, std::shared_ptr<void>>> queued_;
  std::vector<std::pair<QueuedSend*, std::shared_ptr<void>>> sending_;
  bool sendsPosted_ = false;
  std::atomic<std::uint64_t> ended_{0};
  std::unique_ptr<char[]> receiveBuffer_;
  // Where work done off the loop reports back; gone with the loop.
  struct Mailbox;
  std::shared_ptr<Mailbox> mailbox_;
#ifdef __linux__
  std::unique_ptr<Readiness> readiness_;
#endif
#ifdef _WIN32
  // What the open files the loop reads through its completion port know
  // the port by.
  std::uint64_t port_ = 0;
#endif
  // Last, so that it goes first: operations in flight hold connections,
  // which still reach the rest of the loop as they are let go.
  std::unique_ptr<Ring> ring_;
};

}  // namespace platform::net
