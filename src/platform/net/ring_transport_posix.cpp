#include "platform/net/ring_transport.h"

#if QUILLET_HAVE_URING
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "platform/net/ring.h"
#include "platform/net/socket_calls.h"

namespace platform::net {

namespace {

class RingTransport final : public Transport {
 public:
  RingTransport(Loop& loop, int descriptor, TransportEvents& events)
      : loop_(loop), ring_(*loop.ring()), io_(loop.io()), fd_(descriptor), events_(events) {}

  ~RingTransport() override {
    CloseDescriptor();
    ring_.GiveSendState(std::move(sending_));
  }

  void Receive() override {
    if (closed_) return Fail([](TransportEvents& e) { e.OnReceiveFailed(); });
    if (firstReceive_) return ReadFirst();
    if (!early_.empty() || earlyEnd_ != EarlyEnd::None) return DeliverEarly();
    wanted_ = true;
    if (!receiveOp_.busy) QueueReceive();
  }

  SendResult Send(std::span<const boost::asio::const_buffer> buffers) override {
    if (closed_) return {true, false, 0};
    if (!sending_) sending_ = ring_.TakeSendState();
    sending_->Fill(buffers);
    if (!QueueSend()) {
      ring_.GiveSendState(std::move(sending_));
      return {true, false, 0};
    }
    return {};
  }

  SendResult SendFile(const OpenFile& file, std::uint64_t offset, std::size_t length) override {
    if (closed_) return {true, false, 0};
    ring_.BeforeOwnSend();
    file_ = {file.fd(), offset, length};
    return SendFileOrAwaitRoom();
  }

  void EndOutput() override {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  // The descriptor stays open until the ring has let go of it: closed at
  // once, its number could go to a new connection before the kernel sees the
  // operations queued for this one.
  void Close() override {
    closed_ = true;
    ring_.Cancel(receiveOp_);
    ring_.Cancel(sendOp_);
    CloseWhenIdle();
  }

 private:
  void ReadFirst() {
    firstReceive_ = false;
    const std::span<char> into = loop_.ReceiveBuffer();
    const ssize_t n = ReceiveNow(fd_, into);
    if (n > 0) ring_.ReadChangesBeforeAnswering();
    if (n > 0) return events_.OnReceived(std::string_view(into.data(), static_cast<std::size_t>(n)));
    if (n == 0) return events_.OnReceived({});
    if (TryAgain(errno)) {
      wanted_ = true;
      return QueueReceive();
    }
    events_.OnReceiveFailed();
  }

  // From the second read on, reads stay queued in the ring from one request
  // to the next, so a kept connection asks the kernel for them once, not
  // once a request. A connection's first read is one read alone: most new
  // connections read once more at most (their end), and reads that stay
  // queued cost more to set up and to end than that.
  void QueueReceive() {
    const bool kept = std::exchange(readBefore_, true);
    auto queue = kept ? &Ring::ReceiveEach : &Ring::Receive;
    if (!(ring_.*queue)(fd_, receiveOp_, &RingTransport::Received, this, events_.Retain())) {
      wanted_ = false;
      Fail([](TransportEvents& e) { e.OnReceiveFailed(); });
    }
  }

  // What came while no receive was asked for (a client that sends ahead),
  // from the loop, as any receive but the first ends.
  void DeliverEarly() {
    boost::asio::post(io_, [this, hold = events_.Retain()] {
      if (closed_) return events_.OnReceiveFailed();
      if (!early_.empty()) {
        const std::string bytes = std::move(early_);
        early_.clear();
        return events_.OnReceived(bytes);
      }
      const EarlyEnd end = std::exchange(earlyEnd_, EarlyEnd::None);
      if (end == EarlyEnd::Ended) return events_.OnReceived({});
      events_.OnReceiveFailed();
    });
  }

  // The file's pages go to the socket by a call of our own, the ring
  // waiting for room: it has no operation that sends from a file without a
  // pipe between.
  SendResult SendFileOrAwaitRoom() {
    return SendOrAwaitRoom([this] { return SendFileNow(fd_, file_); },
                           [this] { return ring_.AwaitWritable(fd_, sendOp_, &RingTransport::RoomToSend, this,
                                                               events_.Retain()); });
  }

  static void RoomToSend(void* context, int result, const char*) {
    auto* self = static_cast<RingTransport*>(context);
    if (self->closed_) {
      self->CloseWhenIdle();
      return self->events_.OnSent(false, 0);
    }
    if (result < 0 && !TryAgain(-result)) return self->events_.OnSent(false, 0);
    const SendResult r = self->SendFileOrAwaitRoom();
    if (r.finished) self->events_.OnSent(r.ok, r.sent);
  }

  bool QueueSend() {
    return ring_.Send(fd_, sending_->header, sendOp_, &RingTransport::SendDone, this, events_.Retain());
  }

  // A failure the ring could not report itself (it is stopping, or the
  // transport is closed) is reported from the loop, never from inside the
  // call that asked.
  void Fail(void (*report)(TransportEvents&)) {
    boost::asio::post(io_,
                      [hold = events_.Retain(), &events = events_, report] { report(events); });
  }

  void CloseWhenIdle() {
    if (receiveOp_.busy || sendOp_.busy) return;
    CloseDescriptor();
  }

  void CloseDescriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One report of the reads queued in the ring; they go on while
  // `receiveOp_` is busy.
  static void Received(void* context, int result, const char* data) {
    auto* self = static_cast<RingTransport*>(context);
    self->OnReceiveReport(result, data);
  }

  void OnReceiveReport(int result, const char* data) {
    if (closed_) {
      CloseWhenIdle();
      if (std::exchange(wanted_, false)) events_.OnReceiveFailed();
      return;
    }
    if (result > 0) {
      const std::string_view bytes(data, static_cast<std::size_t>(result));
      if (std::exchange(wanted_, false)) return events_.OnReceived(bytes);
      // Nobody asked: the bytes wait for the next receive, and reading stops
      // until then, so a client that sends and never reads is held to what
      // the kernel buffers for it.
      early_.append(bytes);
      ring_.Cancel(receiveOp_);
      return;
    }
    // No lent buffer was free, the kernel gave the read back untried, or
    // reading was stopped: asked again when wanted.
    if (result == -ENOBUFS || result == -ECANCELED || TryAgain(-result)) {
      if (wanted_ && !receiveOp_.busy) QueueReceive();
      return;
    }
    if (std::exchange(wanted_, false)) {
      return result == 0 ? events_.OnReceived({}) : events_.OnReceiveFailed();
    }
    earlyEnd_ = result == 0 ? EarlyEnd::Ended : EarlyEnd::Failed;
  }

  static void SendDone(void* context, int result, const char*) {
    auto* self = static_cast<RingTransport*>(context);
    if (!self->closed_ && result < 0 && TryAgain(-result) && self->QueueSend()) return;
    self->ring_.GiveSendState(std::move(self->sending_));
    if (self->closed_) {
      self->CloseWhenIdle();
      return self->events_.OnSent(false, 0);
    }
    if (result <= 0) return self->events_.OnSent(false, 0);
    self->events_.OnSent(true, static_cast<std::size_t>(result));
  }

  Loop& loop_;
  Ring& ring_;
  boost::asio::io_context& io_;
  bool firstReceive_ = true;
  int fd_;  // -1 once closed
  TransportEvents& events_;
  RingOp receiveOp_;
  bool wanted_ = false;  // a receive was asked for and has not been reported
  bool readBefore_ = false;  // a read has been queued in the ring before
  std::string early_;    // bytes that came before they were asked for
  enum class EarlyEnd : unsigned char { None, Ended, Failed } earlyEnd_ = EarlyEnd::None;
  RingOp sendOp_;
  std::unique_ptr<Ring::SendState> sending_;  // while a send is under way
  FileRegion file_;  // while a file's send is under way
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakeRingTransport(Loop& loop, int descriptor, TransportEvents& events) {
  return std::make_unique<RingTransport>(loop, descriptor, events);
}

}  // namespace platform::net

#endif
