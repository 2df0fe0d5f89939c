// One client connection: the cycle of receiving bytes, letting the exchange
// read requests from them, and sending each response, over whatever transport
// it is handed. It knows its loop's time limits; it knows nothing of sockets,
// rings or how its bytes travel, so a test drives it with a fake transport.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/http/exchange.h"
#include "platform/net/deadlines.h"
#include "platform/net/transport.h"

namespace platform::http {

class ServerLoop;

class Connection final : public std::enable_shared_from_this<Connection>,
                         public net::TransportEvents,
                         private net::Watched {
 public:
  // Where the connection stands.
  enum class Phase {
    Reading,     // waiting for (more of) a request
    Responding,  // a response is going out
    Yielded,     // the next response is due, after the loop's other connections
    Lingering,   // the last response is out; input is read and dropped
    Closed,
  };

  // Responses sent one after another without going back to the event loop,
  // before the other connections get a turn.
  static constexpr int kTurnLimit = 64;

  explicit Connection(ServerLoop& server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts serving over `transport`, which was made for this connection on
  // its loop, and waits for the first request.
  void Start(std::unique_ptr<net::Transport> transport);

  // The server is stopping: a connection waiting for a request ends now,
  // any other once the request or response under way has been answered.
  void Stop();

  Phase phase() const { return phase_; }
  // A receive is under way.
  bool receiving() const { return receiving_; }
  // The client ended its side.
  bool inputEnded() const { return inputEnded_; }
  // What the connection waits for, which sets its time limit.
  net::Wait waiting() const { return Watched::waiting(); }
  // When that wait began (a first head's: when the connection did).
  net::TimePoint waitingSince() const { return Watched::waitingSince(); }

  // The transport's reports.
  void OnReceived(std::string_view bytes) override;
  void OnReceiveFailed() override;
  void OnSent(bool ok, std::size_t sent) override;
  // A read of the response's file made off the loop brought `got` bytes.
  void OnFileRead(std::int64_t got);
  std::shared_ptr<void> Retain() override { return shared_from_this(); }

  // The loop's time limits and pressure policy.
  void OnTimeLimit(net::Wait wait) override;
  std::size_t HeldBytes() const override { return exchange_.HeldCapacity(); }
  void ShedHead() override;

 private:
  friend class ServerLoop;

  void Go(Exchange::Action action);
  bool SendResponse();
  bool GoesOnToNextRequest();
  void ReadAhead();
  void Receive();
  void SetInputTimeLimit();
  void SetTimeLimit(net::Wait wait);
  void CloseGracefully();
  void Close();

  ServerLoop& server_;
  net::Loop& loop_;
  Exchange exchange_;
  std::unique_ptr<net::Transport> transport_;
  Phase phase_ = Phase::Reading;
  bool receiving_ = false;
  bool inputEnded_ = false;
  int answered_ = 0;  // responses sent since the loop last had a turn
  // The loop's list of its connections.
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;
};

}  // namespace platform::http
