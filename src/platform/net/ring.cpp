#include "platform/net/ring.h"

#if QUILLET_HAVE_URING
#include <liburing.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#endif

namespace platform::net {

#if QUILLET_HAVE_URING

namespace asio = boost::asio;

namespace {
constexpr unsigned kSubmissionEntries = 256;
// Completions that can wait at once without spilling into the kernel's own
// overflow list; each connection has at most two operations in flight.
constexpr unsigned kCompletionEntries = 4096;
// Receive buffers lent by the loop. Only the pages a read touches become
// resident, so most of this stays address space: a request is a few hundred
// bytes.
constexpr unsigned kBuffers = 128;
constexpr unsigned kBufferSize = 16 * 1024;
constexpr unsigned kBufferGroup = 0;
// Rounds of submitting and reaping in one go, and completions handled in
// one round, before the loop's other work (new connections, timers, the log)
// gets a turn.
constexpr int kPumpRounds = 16;
constexpr unsigned kReapLimit = 256;
// Send states kept for reuse; more than this are sends of a burst that
// passed.
constexpr std::size_t kSpareSends = 64;

}  // namespace

struct Ring::State {
  asio::io_context& loop;
  std::function<void()> beforeSubmit;
  std::function<void()> readChangesBeforeAnswering;
  io_uring ring{};
  io_uring_buf_ring* buffers = nullptr;
  char* bufferSpace = nullptr;
  // The ring's descriptor as the event loop watches it: it turns readable
  // when completions wait.
  asio::posix::stream_descriptor watched;
  bool waiting = false;
  bool flushPosted = false;
  bool pumping = false;
  bool stopping = false;
  long inFlight = 0;
  std::vector<std::unique_ptr<SendState>> spareSends;

  State(asio::io_context& l, std::function<void()> before, std::function<void()> came)
      : loop(l), beforeSubmit(std::move(before)), readChangesBeforeAnswering(std::move(came)), watched(l) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  bool Open() {
    io_uring_params params{};
    // One thread submits, and it hears of completions whenever it enters the
    // kernel anyway, so no interrupt is needed to tell it.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN |
                   IORING_SETUP_TASKRUN_FLAG | IORING_SETUP_CQSIZE;
    params.cq_entries = kCompletionEntries;
    if (io_uring_queue_init_params(kSubmissionEntries, &ring, &params) != 0) return false;
    const std::size_t ringBytes = kBuffers * sizeof(io_uring_buf);
    void* mem = mmap(nullptr, ringBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* space = mmap(nullptr, std::size_t{kBuffers} * kBufferSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED || space == MAP_FAILED) {
      if (mem != MAP_FAILED) munmap(mem, ringBytes);
      if (space != MAP_FAILED) munmap(space, std::size_t{kBuffers} * kBufferSize);
      io_uring_queue_exit(&ring);
      return false;
    }
    buffers = static_cast<io_uring_buf_ring*>(mem);
    bufferSpace = static_cast<char*>(space);
    io_uring_buf_ring_init(buffers);
    io_uring_buf_reg reg{};
    reg.ring_addr = reinterpret_cast<std::uint64_t>(buffers);
    reg.ring_entries = kBuffers;
    reg.bgid = kBufferGroup;
    if (io_uring_register_buf_ring(&ring, &reg, 0) != 0) {
      Release();
      return false;
    }
    for (unsigned i = 0; i < kBuffers; ++i) {
      io_uring_buf_ring_add(buffers, bufferSpace + std::size_t{i} * kBufferSize, kBufferSize,
                            static_cast<unsigned short>(i), io_uring_buf_ring_mask(kBuffers),
                            static_cast<int>(i));
    }
    io_uring_buf_ring_advance(buffers, kBuffers);
    boost::system::error_code ec;
    watched.assign(ring.ring_fd, ec);
    if (ec) {
      Release();
      return false;
    }
    Wait();
    return true;
  }

  void Release() {
    munmap(buffers, kBuffers * sizeof(io_uring_buf));
    munmap(bufferSpace, std::size_t{kBuffers} * kBufferSize);
    io_uring_queue_exit(&ring);
  }

  // Each start of the wait asks the kernel to look at the descriptor again
  // (one call a turn), so completions that came before it are not missed.
  void Wait() {
    if (waiting || stopping) return;
    waiting = true;
    watched.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](boost::system::error_code ec) {
                         waiting = false;
                         if (stopping || ec == asio::error::operation_aborted) return;
                         Pump();
                         Wait();
                       });
  }

  // What is queued goes to the kernel once the work already waiting in the
  // loop has run, so that one call carries the whole turn's reads and writes.
  void PostFlush() {
    if (flushPosted) return;
    flushPosted = true;
    asio::post(loop, [this] {
      flushPosted = false;
      if (!stopping) Pump();
    });
  }

  io_uring_sqe* Entry() {
    if (stopping) return nullptr;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    if (sqe == nullptr) {
      beforeSubmit();
      io_uring_submit(&ring);
      sqe = io_uring_get_sqe(&ring);
    }
    // While pumping, the pump itself submits before it stops.
    if (sqe != nullptr && !pumping) PostFlush();
    return sqe;
  }

  bool CompletionsWaitInKernel() const {
    return (IO_URING_READ_ONCE(*ring.sq.kflags) & IORING_SQ_TASKRUN) != 0;
  }

  void Pump() {
    struct Pumping {
      State* state;
      explicit Pumping(State* s) : state(s) { state->pumping = true; }
      ~Pumping() { state->pumping = false; }
    } pumpingNow(this);
    for (int round = 0; round < kPumpRounds; ++round) {
      if (io_uring_sq_ready(&ring) > 0) {
        // What the loop must do before its writes leave (its turn's log
        // lines) is done first.
        beforeSubmit();
        io_uring_submit_and_get_events(&ring);
      } else if (CompletionsWaitInKernel()) {
        io_uring_get_events(&ring);
      }
      if (Reap() == 0 && io_uring_sq_ready(&ring) == 0) return;
    }
    pumping = false;
    PostFlush();  // still busy: the rest after the loop's other work
  }

  // Hands each completion to its operation's owner. Each is taken off the
  // ring before its owner runs, so an exception out of one loses no other.
  unsigned Reap() {
    struct Resume {
      State* state;
      ~Resume() {
        if (std::uncaught_exceptions() > 0) {
          state->pumping = false;
          state->PostFlush();
        }
      }
    } resume{this};
    // Only the completions there now: the loop looks at what changed on disk
    // once, after these came and before any is handled, and a completion
    // posted later (during a system call a handler makes) may hold a request
    // sent after that look. It waits for the next round, and the next look.
    unsigned count = 0;
    const unsigned ready = std::min(io_uring_cq_ready(&ring), kReapLimit);
    if (ready > 0) readChangesBeforeAnswering();
    io_uring_cqe* cqe = nullptr;
    while (count < ready && io_uring_peek_cqe(&ring, &cqe) == 0 && cqe != nullptr) {
      auto* op = reinterpret_cast<RingOp*>(static_cast<std::uintptr_t>(cqe->user_data));
      const int result = cqe->res;
      const unsigned flags = cqe->flags;
      io_uring_cqe_seen(&ring, cqe);
      ++count;
      if (op == nullptr) continue;  // a cancellation's own report
      if ((flags & IORING_CQE_F_MORE) == 0) --inFlight;
      Complete(*op, result, flags);
    }
    return count;
  }

  void Complete(RingOp& op, int result, unsigned flags) {
    // An operation that goes on reporting stays busy, and its own hold keeps
    // its owner through this report; only the last one lets go.
    std::shared_ptr<void> hold;
    if ((flags & IORING_CQE_F_MORE) == 0) {
      hold = std::move(op.hold);
      op.busy = false;
    }
    const char* data = nullptr;
    int buffer = -1;
    if ((flags & IORING_CQE_F_BUFFER) != 0) {
      buffer = static_cast<int>(flags >> IORING_CQE_BUFFER_SHIFT);
      data = bufferSpace + static_cast<std::size_t>(buffer) * kBufferSize;
    }
    struct GiveBack {
      State* state;
      int buffer;
      ~GiveBack() {
        if (buffer < 0) return;
        char* at = state->bufferSpace + static_cast<std::size_t>(buffer) * kBufferSize;
        io_uring_buf_ring_add(state->buffers, at, kBufferSize, static_cast<unsigned short>(buffer),
                              io_uring_buf_ring_mask(kBuffers), 0);
        io_uring_buf_ring_advance(state->buffers, 1);
      }
    } giveBack{this, buffer};
    if (!stopping) op.done(op.context, result, data);
  }

  // Ends every operation still in flight; their owners are let go without
  // being called, as the loop they would go on in has stopped.
  void Stop() {
    stopping = true;
    if (io_uring_sqe* sqe = io_uring_get_sqe(&ring)) {
      io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY | IORING_ASYNC_CANCEL_ALL);
      io_uring_sqe_set_data64(sqe, 0);
    }
    io_uring_submit(&ring);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (inFlight > 0 && std::chrono::steady_clock::now() < until) {
      __kernel_timespec pause{0, 10'000'000};
      io_uring_cqe* cqe = nullptr;
      io_uring_wait_cqe_timeout(&ring, &cqe, &pause);
      Reap();
    }
    // The ring closes its own descriptor.
    boost::system::error_code ignored;
    watched.cancel(ignored);
    watched.release();
    Release();
  }
};


namespace {

bool Allowed() {
  const char* off = std::getenv("QUILLET_NO_IO_URING");
  return off == nullptr || *off == '\0';
}

}  // namespace

std::unique_ptr<Ring> Ring::Open(asio::io_context& io, std::function<void()> beforeSubmit,
                                 std::function<void()> readChangesBeforeAnswering) {
  if (!Allowed()) return nullptr;
  auto state = std::make_unique<State>(io, std::move(beforeSubmit), std::move(readChangesBeforeAnswering));
  if (!state->Open()) return nullptr;
  return std::unique_ptr<Ring>(new Ring(std::move(state)));
}

Ring::Ring(std::unique_ptr<State> state) : state_(std::move(state)) {}

Ring::~Ring() { state_->Stop(); }

// A submission entry for `op`, or null when the ring is stopping.
static io_uring_sqe* EntryFor(Ring::State& state, RingOp& op, RingOp::Done done, void* context,
                              std::shared_ptr<void>& hold) {
  io_uring_sqe* sqe = state.Entry();
  if (sqe == nullptr) return nullptr;
  io_uring_sqe_set_data(sqe, &op);
  op.done = done;
  op.context = context;
  op.hold = std::move(hold);
  op.busy = true;
  ++state.inFlight;
  return sqe;
}

bool Ring::Receive(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold) {
  io_uring_sqe* sqe = EntryFor(*state_, op, done, context, hold);
  if (sqe == nullptr) return false;
  io_uring_prep_recv(sqe, fd, nullptr, kBufferSize, 0);  // clears the entry's flags
  sqe->flags |= IOSQE_BUFFER_SELECT;
  sqe->buf_group = kBufferGroup;
  return true;
}

bool Ring::ReceiveEach(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold) {
  io_uring_sqe* sqe = EntryFor(*state_, op, done, context, hold);
  if (sqe == nullptr) return false;
  io_uring_prep_recv_multishot(sqe, fd, nullptr, 0, 0);  // clears the entry's flags
  sqe->flags |= IOSQE_BUFFER_SELECT;
  sqe->buf_group = kBufferGroup;
  return true;
}

bool Ring::Send(int fd, const msghdr& message, RingOp& op, RingOp::Done done, void* context,
                std::shared_ptr<void> hold) {
  io_uring_sqe* sqe = EntryFor(*state_, op, done, context, hold);
  if (sqe == nullptr) return false;
  io_uring_prep_sendmsg(sqe, fd, &message, MSG_NOSIGNAL);
  return true;
}

bool Ring::ReadFile(int fd, char* into, std::size_t length, std::uint64_t offset, RingOp& op, RingOp::Done done,
                    void* context, std::shared_ptr<void> hold) {
  io_uring_sqe* sqe = EntryFor(*state_, op, done, context, hold);
  if (sqe == nullptr) return false;
  io_uring_prep_read(sqe, fd, into, static_cast<unsigned>(length), offset);
  return true;
}

void Ring::ReadChangesBeforeAnswering() { state_->readChangesBeforeAnswering(); }

bool Ring::AwaitWritable(int fd, RingOp& op, RingOp::Done done, void* context, std::shared_ptr<void> hold) {
  io_uring_sqe* sqe = EntryFor(*state_, op, done, context, hold);
  if (sqe == nullptr) return false;
  io_uring_prep_poll_add(sqe, fd, POLLOUT);
  return true;
}

void Ring::BeforeOwnSend() { state_->beforeSubmit(); }

void Ring::Cancel(RingOp& op) {
  if (!op.busy) return;
  io_uring_sqe* sqe = state_->Entry();
  if (sqe == nullptr) return;
  io_uring_prep_cancel(sqe, &op, 0);
  io_uring_sqe_set_data64(sqe, 0);
}

std::unique_ptr<Ring::SendState> Ring::TakeSendState() {
  std::vector<std::unique_ptr<SendState>>& spare = state_->spareSends;
  if (spare.empty()) return std::make_unique<SendState>();
  std::unique_ptr<SendState> s = std::move(spare.back());
  spare.pop_back();
  return s;
}

void Ring::GiveSendState(std::unique_ptr<SendState> state) {
  if (state && state_->spareSends.size() < kSpareSends) state_->spareSends.push_back(std::move(state));
}

#else  // no io_uring here: connections make their own calls

struct Ring::State {};

std::unique_ptr<Ring> Ring::Open(boost::asio::io_context&, std::function<void()>, std::function<void()>) {
  return nullptr;
}
Ring::Ring(std::unique_ptr<State> state) : state_(std::move(state)) {}
Ring::~Ring() = default;
void Ring::ReadChangesBeforeAnswering() {}
void Ring::Cancel(RingOp&) {}

#endif

}  // namespace platform::net
