// The plain transport on Linux. A connection waits for input in an epoll set
// of the loop's own (readiness.h says why): it enters the set at its first
// wait, and one whose last read filled the buffer reads on from the loop
// without waiting; where the set refuses the socket, it waits through the
// library.
//
// The transport reads, sends and closes on the bare descriptor itself: the
// library's socket would cost a connection three calls it does not need
// (entering the library's epoll set, making non-blocking a socket accepted
// so, and leaving the set again on close). The library's socket is made only
// for a wait that must go through it: room for a send that found the socket
// full, or input where the set refused the socket.
//
// Room is waited for through the library rather than the set: a send finds
// the socket full only for large responses, whose connections are few, and
// through the set each such wait would cost a call more (the set's own
// epoll_wait at every wake, where the library re-arms the one socket) for
// nothing saved.
#include "platform/net/plain_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "platform/net/readiness.h"
#include "platform/net/socket_calls.h"

namespace platform::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

class PlainTransport final : public Transport, private Readiness::Watcher, private QueuedSend {
 public:
  // accept4 made the descriptor non-blocking already.
  PlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events)
      : loop_(loop), descriptor_(socket.Release()), v6_(socket.v6()), socket_(loop.io()), events_(events) {}

  ~PlainTransport() override {
    LeaveSet();
    CloseDescriptor();
  }

  void Receive() override {
    if (!firstReceive_) return AwaitInput();
    // A new client has most likely sent its request by the time it was
    // accepted: it is read, and answered, before the loop accepts another,
    // which at the descriptor limit could take the descriptor its file needs.
    firstReceive_ = false;
    ReadNow();
  }

  SendResult Send(std::span<const asio::const_buffer> buffers) override {
    if (descriptor_ < 0) return {true, false, 0};
    // The buffers stay as they are until the send has finished, so a view of
    // them is all the queue needs.
    sending_ = buffers;
    loop_.QueueSend(*this, events_.Retain());
    return {};
  }

  // Not queued for the turn's end: a file's bytes follow the response's
  // head, which went out before.
  SendResult SendFile(const OpenFile& file, std::uint64_t offset, std::size_t length) override {
    if (descriptor_ < 0) return {true, false, 0};
    loop_.BeforeSends();
    return SendOrAwaitRoom(FileRegion{file.fd(), offset, length});
  }

  void EndOutput() override {
    if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_WR);
  }

  void Close() override {
    LeaveSet();
    // The wait ends as failed, from the loop, as the library's would.
    if (waiting_) asio::post(loop_.io(), [this, hold = std::move(waiting_)] { events_.OnReceiveFailed(); });
    CloseDescriptor();
  }

 private:
  void AwaitInput() {
    if (WaitInSet()) return;
    // Closed, or the library will not take it: the wait fails from the loop,
    // as the library's own would.
    if (!MakeLibrarySocket()) {
      return asio::post(loop_.io(), [this, hold = events_.Retain()] { events_.OnReceiveFailed(); });
    }
    socket_.async_wait(asio::socket_base::wait_read, [this, hold = events_.Retain()](error_code ec) {
      if (ec) return events_.OnReceiveFailed();
      ReadNow();
    });
  }

  void ReadNow() {
    if (descriptor_ < 0) return events_.OnReceiveFailed();
    std::span<char> into = loop_.ReceiveBuffer();
    const ssize_t n = ReceiveNow(descriptor_, into);
    if (n < 0 && TryAgain(errno)) {
      readable_ = false;
      return AwaitInput();
    }
    // A read that left room took all there was, and more brings a new edge.
    // An end or a failure is told again by the next read.
    readable_ = n <= 0 || static_cast<std::size_t>(n) == into.size();
    if (n == 0) return events_.OnReceived({});
    if (n < 0) return events_.OnReceiveFailed();
    loop_.ReadChangesBeforeAnswering();
    events_.OnReceived(std::string_view(into.data(), static_cast<std::size_t>(n)));
  }

  std::size_t SendQueued() override {
    const auto buffers = sending_;
    sending_ = {};
    if (descriptor_ < 0) {
      events_.OnSent(false, 0);
      return 0;
    }
    const SendResult r = SendOrAwaitRoom(buffers);
    Report(r);
    return r.finished && r.ok ? r.sent : 0;
  }

  // A send of buffers, or of a file region, made now and again each time the
  // socket has room until some of it goes.
  template <class What>
  SendResult SendOrAwaitRoom(What what) {
    return net::SendOrAwaitRoom([this, &what] { return SendNow(what); }, [this, &what] { return AwaitRoom(what); });
  }
  ssize_t SendNow(std::span<const asio::const_buffer> buffers) {
    SendMessage message;
    message.Fill(buffers);
    return net::SendNow(descriptor_, message);
  }
  ssize_t SendNow(const FileRegion& region) { return SendFileNow(descriptor_, region); }

  template <class What>
  bool AwaitRoom(What what) {
    if (!MakeLibrarySocket()) return false;
    socket_.async_wait(asio::socket_base::wait_write, [this, hold = events_.Retain(), what](error_code ec) {
      if (ec || descriptor_ < 0) return events_.OnSent(false, 0);
      Report(SendOrAwaitRoom(what));
    });
    return true;
  }

  void Report(const SendResult& r) {
    if (r.finished) events_.OnSent(r.ok, r.sent);
  }

  // The library's socket entered the descriptor in the library's epoll set,
  // and must take it out again: it closes the descriptor once it is made, and
  // ends its waits as failed.
  void CloseDescriptor() {
    if (socket_.is_open()) {
      error_code ignored;
      socket_.close(ignored);
    } else if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
    descriptor_ = -1;
  }

  // False where the library will not take the descriptor, or it is closed.
  bool MakeLibrarySocket() {
    if (socket_.is_open()) return true;
    if (descriptor_ < 0) return false;
    error_code ec;
    socket_.assign(v6_ ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor_, ec);
    return !ec;
  }

  // True when the wait is the set's. The socket enters the set at its first
  // wait, which announces input already there as an edge of its own.
  bool WaitInSet() {
    if (refused_) return false;
    if (watched_ == 0) {
      Readiness* set = loop_.readiness();
      if (set != nullptr) watched_ = set->Watch(descriptor_, *this);
      if (watched_ == 0) {
        refused_ = true;
        return false;
      }
    }
    if (readable_) {
      // No edge will come for what is there already; the read is posted, as
      // a receive other than the first ends from the loop.
      asio::post(loop_.io(), [this, hold = events_.Retain()] { ReadNow(); });
    } else {
      waiting_ = events_.Retain();
    }
    return true;
  }

  void OnReadable() override {
    readable_ = true;
    if (!waiting_) return;
    const auto hold = std::move(waiting_);
    ReadNow();
  }

  void LeaveSet() {
    if (watched_ != 0) loop_.readiness()->Leave(watched_);
    watched_ = 0;
    refused_ = true;  // a closed socket's wait fails, from the loop
  }

  Loop& loop_;
  int descriptor_;  // -1 once closed
  bool v6_;
  // Not open until a wait needs it, and from then on the owner of the
  // descriptor.
  asio::ip::tcp::socket socket_;
  TransportEvents& events_;
  std::span<const asio::const_buffer> sending_;  // the send waiting for the turn's end
  bool firstReceive_ = true;
  Readiness::Id watched_ = 0;
  bool refused_ = false;  // the set would not take the socket
  // Input may be there that no edge will announce again: the last read
  // filled the buffer, or the set has told of some since.
  bool readable_ = false;
  std::shared_ptr<void> waiting_;  // holds the connection while it waits in the set
};

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(Loop& loop, AcceptedSocket socket, TransportEvents& events) {
  return std::make_unique<PlainTransport>(loop, std::move(socket), events);
}

}  // namespace platform::net
