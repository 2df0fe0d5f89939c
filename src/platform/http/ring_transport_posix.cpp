// Reads and writes through the event loop's ring: a receive lands in a
// buffer the loop lends, and a send is one sendmsg queued with everything else
// the loop's connections asked for in the same turn.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

#include <boost/asio/post.hpp>

#include "platform/http/outgoing_response.h"
#include "platform/http/ring.h"
#include "platform/http/transport.h"

namespace platform::http {

namespace {

class RingTransport final : public Transport {
 public:
  RingTransport(boost::asio::ip::tcp::socket socket, TransportEvents& events)
      : socket_(std::move(socket)), events_(events) {}

  ~RingTransport() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  void Receive() override {
    if (closed_) return Fail([](TransportEvents& e) { e.OnReceiveFailed(); });
    if (!RingReceive(socket_.native_handle(), receiveOp_, &RingTransport::Received, this,
                     events_.Hold())) {
      Fail([](TransportEvents& e) { e.OnReceiveFailed(); });
    }
  }

  SendResult Send(std::span<const boost::asio::const_buffer> buffers) override {
    if (closed_) return {true, false, 0};
    const std::size_t n = buffers.size() < vectors_.size() ? buffers.size() : vectors_.size();
    for (std::size_t i = 0; i < n; ++i) {
      vectors_[i].iov_base = const_cast<void*>(buffers[i].data());
      vectors_[i].iov_len = buffers[i].size();
    }
    message_ = msghdr{};
    message_.msg_iov = vectors_.data();
    message_.msg_iovlen = n;
    if (!QueueSend()) return {true, false, 0};
    return {};
  }

  void EndOutput() override {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  }

  // The descriptor stays open until the ring has let go of it: closed at
  // once, its number could go to a new connection before the kernel sees the
  // operations queued for this one.
  void Close() override {
    closed_ = true;
    RingCancel(receiveOp_);
    RingCancel(sendOp_);
    CloseWhenIdle();
  }

 private:
  bool QueueSend() {
    return RingSend(socket_.native_handle(), message_, sendOp_, &RingTransport::SendDone, this,
                    events_.Hold());
  }

  // A failure the ring could not report itself (it is stopping, or the
  // transport is closed) is reported from the loop, never from inside the
  // call that asked.
  void Fail(void (*report)(TransportEvents&)) {
    boost::asio::post(socket_.get_executor(),
                      [hold = events_.Hold(), &events = events_, report] { report(events); });
  }

  void CloseWhenIdle() {
    if (receiveOp_.busy || sendOp_.busy || !socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  static void Received(void* context, int result, const char* data) {
    auto* self = static_cast<RingTransport*>(context);
    if (self->closed_) {
      self->CloseWhenIdle();
      return self->events_.OnReceiveFailed();
    }
    // No lent buffer was free, or the kernel gave the read back untried: it
    // is asked again.
    if (result == -ENOBUFS || result == -EAGAIN || result == -EINTR) return self->Receive();
    if (result < 0) return self->events_.OnReceiveFailed();
    self->events_.OnReceived(std::string_view(data, static_cast<std::size_t>(result)));
  }

  static void SendDone(void* context, int result, const char*) {
    auto* self = static_cast<RingTransport*>(context);
    if (self->closed_) {
      self->CloseWhenIdle();
      return self->events_.OnSent(false, 0);
    }
    if (result == -EAGAIN || result == -EINTR) {
      if (self->QueueSend()) return;
      return self->events_.OnSent(false, 0);
    }
    if (result <= 0) return self->events_.OnSent(false, 0);
    self->events_.OnSent(true, static_cast<std::size_t>(result));
  }

  boost::asio::ip::tcp::socket socket_;
  TransportEvents& events_;
  RingOp receiveOp_;
  RingOp sendOp_;
  // The send under way, as the kernel reads it until it completes.
  std::array<iovec, OutgoingResponse::kMaxBuffers> vectors_{};
  msghdr message_{};
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakeRingTransport(boost::asio::ip::tcp::socket& socket,
                                             TransportEvents& events) {
  if (!HaveRing()) return nullptr;
  return std::make_unique<RingTransport>(std::move(socket), events);
}

}  // namespace platform::http
