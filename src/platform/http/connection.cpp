#include "platform/http/connection.h"

#include <chrono>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/deadlines.h"
#include "platform/http/exchange.h"
#include "platform/http/transport.h"

namespace platform::http {

namespace asio = boost::asio;

namespace {

// Responses sent one after another without going back to the event loop,
// before the other connections get a turn.
constexpr int kTurnLimit = 64;
// After the last response, input is read and dropped this long before the
// connection closes, so that closing with unread input does not reset the
// connection and destroy the response on its way.
constexpr auto kLinger = std::chrono::milliseconds(500);

class Connection final : public std::enable_shared_from_this<Connection>,
                         public TransportEvents,
                         private Watched {
 public:
  Connection(asio::any_io_executor executor, const Handler& handler)
      : executor_(std::move(executor)), exchange_(handler) {}

  ~Connection() {
    // Not waiting means not in the lists, which may be gone with their loop.
    if (deadlines_ != nullptr && waiting() != Wait::None) deadlines_->Stop(*this);
  }

  // Runs on the connection's own event loop, which need not be the one that
  // accepted it: the transport belongs to that loop.
  void Start(asio::ip::tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    transport_ = MakeTransport(std::move(socket), *this);
    deadlines_ = Deadlines::Current();
    Await(Wait::FirstRequest);
    Receive();
  }

  std::shared_ptr<void> Hold() override { return shared_from_this(); }

  void OnReceived(std::string_view bytes) override {
    receiving_ = false;
    if (closed_) return;
    if (lingering_) {
      if (bytes.empty()) return Close();
      return Receive();  // dropped
    }
    if (bytes.empty()) {
      inputEnded_ = true;
      if (busy_) return;
      return Go(exchange_.InputEnded());
    }
    // Read ahead while a response goes out: read once it is out.
    if (busy_) return exchange_.Hold(bytes);
    answered_ = 0;
    Go(exchange_.Take(bytes));
    if (Exchange::HeldOverProcessLimit() && deadlines_ != nullptr) deadlines_->ShedLargestHead();
  }

  void OnReceiveFailed() override {
    receiving_ = false;
    Close();
  }

  void OnSent(bool ok, std::size_t sent) override {
    if (closed_) return;
    if (!ok) return Close();
    answered_ = 0;
    exchange_.Outgoing().Sent(sent);
    if (SendResponse()) AfterResponse();
  }

 private:
  // Goes on from `step` until the connection has to wait for the client or
  // for the socket.
  void Go(Exchange::Step step) {
    for (;;) {
      switch (step) {
        case Exchange::Step::NeedInput:
          if (inputEnded_) {
            step = exchange_.InputEnded();
            continue;
          }
          AwaitInput();
          if (!receiving_) Receive();
          return;
        case Exchange::Step::Close:
          return Close();
        case Exchange::Step::Respond:
          busy_ = true;
          if (!SendResponse()) return;
          if (!Finished()) return;
          step = exchange_.Next();
          continue;
      }
    }
  }

  // Sends the response in batches; true when all of it went out now.
  bool SendResponse() {
    OutgoingResponse& out = exchange_.Outgoing();
    Await(Wait::None);
    for (;;) {
      switch (out.Gather()) {
        case OutgoingResponse::Next::Done:
          return true;
        case OutgoingResponse::Next::Failed:
          // The file was cut: the client has what it held, and sees the
          // response end short of its length.
          CloseGracefully();
          return false;
        case OutgoingResponse::Next::Send:
          break;
      }
      SendResult r = transport_->Send(out.Buffers());
      if (!r.finished) {
        Await(Wait::Send);  // from now, and again after each part sent
        ReadAhead();
        return false;
      }
      if (!r.ok) {
        Close();
        return false;
      }
      out.Sent(r.sent);
    }
  }

  // The next request's read goes to the kernel along with the response's
  // send. At most one read is ahead, so a client that sends and never reads
  // gets no more of the server's memory than that.
  void ReadAhead() {
    if (!receiving_ && !inputEnded_ && exchange_.HeldSize() == 0 && !exchange_.CloseAfterResponse()) {
      Receive();
    }
  }

  // A response is out. True when the connection goes on at once with the
  // input it holds.
  bool Finished() {
    const bool close = exchange_.CloseAfterResponse();
    exchange_.ResponseSent();
    if (close) {
      CloseGracefully();
      return false;
    }
    busy_ = false;
    served_ = true;
    if (++answered_ < kTurnLimit) return true;
    // The other connections of this loop get a turn first.
    busy_ = true;
    asio::post(executor_, [self = shared_from_this()] {
      if (self->closed_ || self->lingering_) return;
      self->busy_ = false;
      self->answered_ = 0;
      self->Go(self->exchange_.Next());
    });
    return false;
  }

  // After a response finished from the event loop.
  void AfterResponse() {
    if (Finished()) Go(exchange_.Next());
  }

  void Receive() {
    receiving_ = true;
    transport_->Receive();
  }

  // Ends the connection once the last response is on its way: the output is
  // ended, and input is read and dropped until the client closes or the
  // linger runs out.
  void CloseGracefully() {
    if (closed_ || lingering_) return;
    lingering_ = true;
    Await(Wait::None);
    transport_->EndOutput();
    timer_ = std::make_unique<asio::steady_timer>(executor_);
    timer_->expires_after(kLinger);
    timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Close();
    });
    if (!receiving_) Receive();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    Await(Wait::None);
    if (timer_) timer_->cancel();
    transport_->Close();
  }

  void Await(Wait wait) {
    if (deadlines_ == nullptr) return;
    if (wait == Wait::None) {
      deadlines_->Stop(*this);
    } else {
      deadlines_->Start(*this, wait);
    }
  }

  // The exchange needs more from the client: what it waits for sets the
  // limit. A head is timed from its first byte, a body from its last piece.
  void AwaitInput() {
    switch (exchange_.WaitingFor()) {
      case Exchange::Waiting::Request:
        if (served_ && waiting() != Wait::Idle) Await(Wait::Idle);
        break;
      case Exchange::Waiting::Head:
        // A new connection's first head is timed from the connection's
        // start, so one that waits long before its first byte gains nothing.
        if (waiting() == Wait::FirstRequest) {
          deadlines_->Continue(*this, Wait::Head);
        } else if (waiting() != Wait::Head) {
          Await(Wait::Head);
        }
        break;
      case Exchange::Waiting::Body:
        Await(Wait::Body);
        break;
    }
  }

  void OnTimeLimit(Wait wait) override {
    auto self = shared_from_this();  // the connection may end here
    if (closed_ || lingering_) return;
    switch (wait) {
      case Wait::Head:
      case Wait::Body:
        // A request cut off midway is told why before the connection ends.
        if (!busy_) return Go(exchange_.TimedOut());
        return Close();
      default:
        return Close();
    }
  }

  std::size_t HeldBytes() const override { return exchange_.HeldCapacity(); }

  void ShedHead() override {
    auto self = shared_from_this();
    if (closed_ || lingering_ || busy_) return;
    Go(exchange_.RefuseLargeHead());
  }

  asio::any_io_executor executor_;
  Exchange exchange_;
  Deadlines* deadlines_ = nullptr;  // the lists of the connection's own loop
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<asio::steady_timer> timer_;  // only while lingering: idle connections are many
  int answered_ = 0;         // responses sent since the loop last had a turn
  bool receiving_ = false;   // a receive is under way
  bool busy_ = false;        // a response is going out, or the next one is due
  bool inputEnded_ = false;  // the client ended its side
  bool lingering_ = false;   // the last response is out; input is dropped
  bool served_ = false;      // a response has gone out: waiting now is idling
  bool closed_ = false;
};

}  // namespace

void StartConnection(asio::ip::tcp::socket socket, const Handler& handler) {
  asio::any_io_executor executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(executor, handler);
  asio::post(executor, [connection, socket = std::move(socket)]() mutable {
    connection->Start(std::move(socket));
  });
}

}  // namespace platform::http
