#include "platform/http/ring.h"

#include <cstdlib>
#include <exception>

#if QUILLET_HAVE_URING
#include <liburing.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/post.hpp>
#endif

namespace platform::http {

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

namespace detail = boost::asio::detail;

// A wait for the ring's descriptor to turn readable, as the event loop's own
// read operations wait: started, it declines the loop's offer to perform it
// at once, so it costs no system call. (The library's own wait asks the
// kernel to look at the descriptor again every time it starts.) It hears of
// completions posted after it started; those posted before are reaped by the
// pump that follows every start.
struct RingWait : detail::reactor_op {
  RingWait() : reactor_op(boost::system::error_code(), &RingWait::Perform, &RingWait::Complete) {}

  static status Perform(reactor_op* base) {
    return static_cast<RingWait*>(base)->started ? done : not_done;
  }

  static void Complete(void* owner, detail::operation* base, const boost::system::error_code&,
                       std::size_t) {
    auto* op = static_cast<RingWait*>(base);
    if (op->orphaned) {
      delete op;  // its ring is gone; it was waiting only to be let go
      return;
    }
    op->started = false;
    op->queued = false;
    // Without an owner the loop is being torn down: nothing may run.
    if (owner != nullptr && !op->ec_) op->ready(op->context);
  }

  bool started = false;
  bool queued = false;
  bool orphaned = false;
  void (*ready)(void* context) = nullptr;
  void* context = nullptr;
};

}  // namespace

struct LoopRing::State {
  asio::io_context& loop;
  io_uring ring{};
  io_uring_buf_ring* buffers = nullptr;
  char* bufferSpace = nullptr;
  // The ring's descriptor as the event loop watches it.
  detail::reactor::per_descriptor_data registration = nullptr;
  // Outlives the state when the loop still holds it at the end.
  RingWait* wait = new RingWait;
  detail::reactor* reactor = nullptr;
  bool flushPosted = false;
  bool pumping = false;
  bool stopping = false;
  long inFlight = 0;

  explicit State(asio::io_context& l) : loop(l) {}
  ~State() { delete wait; }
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
    reactor = &asio::use_service<detail::reactor>(loop);
    if (reactor->register_descriptor(ring.ring_fd, registration) != 0) {
      reactor->cleanup_descriptor_data(registration);
      Release();
      return false;
    }
    wait->context = this;
    wait->ready = [](void* self) {
      auto* state = static_cast<State*>(self);
      if (state->stopping) return;
      state->ArmWait();
      state->Pump();
    };
    ArmWait();
    return true;
  }

  void Release() {
    munmap(buffers, kBuffers * sizeof(io_uring_buf));
    munmap(bufferSpace, std::size_t{kBuffers} * kBufferSize);
    io_uring_queue_exit(&ring);
  }

  // The ring's descriptor turns readable when completions wait.
  void ArmWait() {
    if (wait->queued) return;
    wait->ec_ = boost::system::error_code();
    wait->started = false;
    wait->queued = true;
    reactor->start_op(detail::reactor::read_op, ring.ring_fd, registration, wait, false, true);
    wait->started = true;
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
    unsigned count = 0;
    io_uring_cqe* cqe = nullptr;
    while (count < kReapLimit && io_uring_peek_cqe(&ring, &cqe) == 0 && cqe != nullptr) {
      auto* op = reinterpret_cast<RingOp*>(static_cast<std::uintptr_t>(cqe->user_data));
      const int result = cqe->res;
      const unsigned flags = cqe->flags;
      io_uring_cqe_seen(&ring, cqe);
      ++count;
      if (op == nullptr) continue;  // a cancellation's own report
      --inFlight;
      Complete(*op, result, flags);
    }
    return count;
  }

  void Complete(RingOp& op, int result, unsigned flags) {
    std::shared_ptr<void> owner = std::move(op.owner);
    op.busy = false;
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
    if (!stopping) op.done(owner.get(), result, data);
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
    if (wait->queued) {
      wait->orphaned = true;
      wait = nullptr;  // the loop lets it go
    }
    // Ends the wait, if one is queued, and leaves the descriptor open: the
    // ring closes it.
    reactor->deregister_descriptor(ring.ring_fd, registration, false);
    reactor->cleanup_descriptor_data(registration);
    Release();
  }
};

namespace {

thread_local LoopRing::State* current = nullptr;

bool Allowed() {
  const char* off = std::getenv("QUILLET_NO_IO_URING");
  return off == nullptr || *off == '\0';
}

}  // namespace

bool HaveRing() { return current != nullptr; }

namespace {

// A submission entry for `op`, or null when the loop has no ring or no room.
io_uring_sqe* EntryFor(RingOp& op, RingOp::Done done, std::shared_ptr<void>& owner) {
  if (current == nullptr) return nullptr;
  io_uring_sqe* sqe = current->Entry();
  if (sqe == nullptr) return nullptr;
  io_uring_sqe_set_data(sqe, &op);
  op.done = done;
  op.owner = std::move(owner);
  op.busy = true;
  ++current->inFlight;
  return sqe;
}

}  // namespace

bool RingReceive(int fd, RingOp& op, RingOp::Done done, std::shared_ptr<void> owner) {
  io_uring_sqe* sqe = EntryFor(op, done, owner);
  if (sqe == nullptr) return false;
  io_uring_prep_recv(sqe, fd, nullptr, kBufferSize, 0);  // clears the entry's flags
  sqe->flags |= IOSQE_BUFFER_SELECT;
  sqe->buf_group = kBufferGroup;
  return true;
}

bool RingSend(int fd, const msghdr& message, int flags, RingOp& op, RingOp::Done done,
              std::shared_ptr<void> owner) {
  io_uring_sqe* sqe = EntryFor(op, done, owner);
  if (sqe == nullptr) return false;
  io_uring_prep_sendmsg(sqe, fd, &message, static_cast<unsigned>(flags | MSG_NOSIGNAL));
  return true;
}

void RingCancel(RingOp& op) {
  if (current == nullptr || !op.busy) return;
  io_uring_sqe* sqe = current->Entry();
  if (sqe == nullptr) return;
  io_uring_prep_cancel(sqe, &op, 0);
  io_uring_sqe_set_data64(sqe, 0);
}

LoopRing::LoopRing(boost::asio::io_context& loop) {
  if (!Allowed() || current != nullptr) return;
  auto state = std::make_unique<State>(loop);
  if (!state->Open()) return;
  state_ = std::move(state);
  current = state_.get();
}

LoopRing::~LoopRing() {
  if (!state_) return;
  state_->Stop();
  current = nullptr;
}

#else  // no io_uring: connections make their own calls

struct LoopRing::State {};

bool HaveRing() { return false; }
bool RingReceive(int, RingOp&, RingOp::Done, std::shared_ptr<void>) { return false; }
bool RingSend(int, const msghdr&, int, RingOp&, RingOp::Done, std::shared_ptr<void>) {
  return false;
}
void RingCancel(RingOp&) {}

LoopRing::LoopRing(boost::asio::io_context&) {}
LoopRing::~LoopRing() = default;

#endif

}  // namespace platform::http
