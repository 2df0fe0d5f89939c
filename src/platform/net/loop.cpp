#include "platform/net/loop.h"

#include <boost/asio/post.hpp>

#include <mutex>

#include "platform/net/pressure.h"
#include "platform/net/readiness.h"
#ifdef _WIN32
#include "platform/net/file_reads_windows.h"
#endif
#include "platform/os/coarse_clock.h"
#include "platform/os/worker_pool.h"

namespace platform::net {

struct Loop::Mailbox {
  std::mutex mutex;
  boost::asio::io_context* io;
};

Loop::Loop(boost::asio::io_context& io, const TimeLimits& limits, bool useRing, LogBatch::Sink logSink,
           FileCache* files)
    : io_(io),
      deadlines_(limits),
      // Lines logged during a turn are written at its end, unless a send
      // writes them first: the write is posted behind the work already queued.
      log_([this] {
        if (logWritePosted_) return;
        logWritePosted_ = true;
        boost::asio::post(io_, [this] {
          logWritePosted_ = false;
          log_.Write();
        });
      }, std::move(logSink)),
      ownFiles_(files == nullptr ? std::make_unique<FileCache>() : nullptr),
      files_(files == nullptr ? *ownFiles_ : *files),
      ticker_(io),
      mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->io = &io_;
#ifdef _WIN32
  port_ = NewPortName();
#endif
  if (useRing) ring_ = Ring::Open(io_, [this] { BeforeSends(); }, [this] { ReadChangesBeforeAnswering(); });
#ifdef __linux__
  if (!ring_) readiness_ = Readiness::Open(io_);
#endif
}

Loop::~Loop() {
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->io = nullptr;
  }
  ring_.reset();
  log_.Write();
}

namespace {

// Threads for reads that wait for the disk, shared by all loops: a few
// reads under way at once keep a disk busy; more only queue in it.
constexpr std::size_t kDiskThreads = 4;

WorkerPool& DiskWorkers() {
  static WorkerPool* pool = new WorkerPool(kDiskThreads);  // lives as long as the process
  return *pool;
}

}  // namespace

void Loop::ReadFile(std::shared_ptr<const OpenFile> file, char* into, std::size_t length, std::uint64_t offset,
                    std::function<void(std::int64_t)> then) {
#if defined(QUILLET_HAVE_URING) && !defined(_WIN32)
  if (ring_) {
    // Kept by the operation itself until its report.
    struct Read {
      RingOp op;
      std::shared_ptr<const OpenFile> file;
      std::function<void(std::int64_t)> then;
    };
    auto read = std::make_shared<Read>();
    read->file = file;
    read->then = std::move(then);
    Read& r = *read;
    const auto done = [](void* context, int result, const char*) {
      auto* self = static_cast<Read*>(context);
      std::function<void(std::int64_t)> report = std::move(self->then);
      report(result);
    };
    if (ring_->ReadFile(file->fd(), into, length, offset, r.op, done, &r, read)) return;
    then = std::move(r.then);
  }
#endif
#ifdef _WIN32
  if (ReadsThroughPort(io_, port_, *file)) {
    // Like work done off the loop, a read that reports after the loop has
    // ended has no connection left to reach.
    ReadThroughPort(io_, std::move(file), into, length, offset,
                    [mailbox = mailbox_, then = std::move(then)](std::int64_t got) {
                      {
                        std::lock_guard lock(mailbox->mutex);
                        if (mailbox->io == nullptr) return;
                      }
                      then(got);
                    });
    return;
  }
#endif
  auto got = std::make_shared<std::int64_t>(0);
  RunOffLoop(
      [file = std::move(file), into, length, offset, got] {
        std::size_t done = 0;
        while (done < length) {
          const std::int64_t n = file->ReadAt(into + done, length - done, offset + done);
          if (n < 0 && done == 0) {
            *got = -1;
            return;
          }
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        *got = static_cast<std::int64_t>(done);
      },
      [got, then = std::move(then)] { then(*got); });
}

void Loop::RunOffLoop(std::function<void()> work, std::function<void()> then) {
  DiskWorkers().Run([mailbox = mailbox_, work = std::move(work), then = std::move(then)]() mutable {
    work();
    std::lock_guard lock(mailbox->mutex);
    // A loop that has ended has no connection left for `then` to reach.
    if (mailbox->io != nullptr) boost::asio::post(*mailbox->io, std::move(then));
  });
}

TimePoint Loop::Now() const { return CoarseSteadyNow(); }

void Loop::BeforeSends() { log_.Write(); }

namespace {
// Rounds of sends made in one go, and the bytes after which no further
// round begins; see SendQueued.
constexpr int kSendRounds = 16;
constexpr std::size_t kSendBytesPerGo = 128 * 1024;
// Most requests are a few hundred bytes; a read this large takes a burst of
// pipelined ones, or a large head, in few calls.
constexpr std::size_t kReceiveBuffer = 64 * 1024;
}  // namespace

std::span<char> Loop::ReceiveBuffer() {
  if (!receiveBuffer_) receiveBuffer_ = std::make_unique_for_overwrite<char[]>(kReceiveBuffer);
  return {receiveBuffer_.get(), kReceiveBuffer};
}

void Loop::QueueSend(QueuedSend& send, std::shared_ptr<void> hold) {
  queued_.emplace_back(&send, std::move(hold));
  if (sendsPosted_) return;
  sendsPosted_ = true;
  // Behind the work already queued: every read this turn brought is handled
  // before the first send leaves.
  boost::asio::post(io_, [this] { SendQueued(); });
}

// A send may at once bring the next response of its connection (requests
// sent one after another without waiting), whose own send and log line then
// go in another round. After a few rounds the rest waits behind the loop's
// other work, which a send queued meanwhile has already posted this for: one
// client's burst cannot hold up the others. A large file read from memory
// brings its next part at once too, and each part takes the socket a while:
// once a go has sent about a part's worth, the rest waits likewise, so that
// a download does not hold every small answer of its loop for a millisecond.
void Loop::SendQueued() {
  sendsPosted_ = false;
  struct Requeue {
    Loop* loop;
    std::size_t done = 0;
    // Sends not yet made when a connection's work threw go out in the next
    // turn; none is lost.
    ~Requeue() {
      auto& rest = loop->sending_;
      if (done < rest.size()) {
        for (std::size_t i = done + 1; i < rest.size(); ++i) {
          loop->QueueSend(*rest[i].first, std::move(rest[i].second));
        }
      }
      rest.clear();
    }
  };
  std::size_t sent = 0;
  for (int round = 0; round < kSendRounds && sent < kSendBytesPerGo && !queued_.empty(); ++round) {
    sending_.swap(queued_);
    BeforeSends();
    Requeue requeue{this};
    for (; requeue.done < sending_.size(); ++requeue.done) {
      sent += sending_[requeue.done].first->SendQueued();
    }
  }
}

void Loop::SetTimeLimit(Watched& w, Wait wait) {
  if (wait == Wait::None) return deadlines_.Stop(w);
  deadlines_.Start(w, wait, Now());
  ScheduleTick();
}

void Loop::HeadBegun(Watched& w) { deadlines_.HeadBegun(w); }

std::size_t Loop::MakeRoom(std::size_t count) { return EndIdle(deadlines_, count, Now()); }

void Loop::ShedLargestHead() { net::ShedLargestHead(deadlines_); }

void Loop::StopTicking() {
  stopped_ = true;
  ticker_.cancel();
}

void Loop::ScheduleTick() {
  if (ticking_ || stopped_) return;
  ticking_ = true;
  ticker_.expires_after(deadlines_.limits().tick);
  ticker_.async_wait([this](boost::system::error_code ec) {
    ticking_ = false;
    if (!ec) Tick(Now());
  });
}

void Loop::Tick(TimePoint now) {
  deadlines_.RunOut(now);
  const bool filesKept = files_.Sweep(now);
  if (!deadlines_.Empty() || filesKept) ScheduleTick();
}

}  // namespace platform::net
