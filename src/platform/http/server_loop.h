// One event loop as the HTTP server runs it: the loop itself, the handler its
// requests go to, the storage of the requests under way, and the connections
// it serves, so that at its end it can close them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/exchange.h"
#include "platform/http/handler.h"
#include "platform/net/accepted_socket.h"
#include "platform/net/loop.h"

namespace platform::http {

class Connection;

class ServerLoop {
 public:
  // The loop's life, in this order; each phase may be skipped but none
  // comes back.
  enum class Phase {
    Serving,   // takes new connections and answers their requests
    Draining,  // takes none; each connection ends once the request or response under way is answered
    Closing,   // every connection was closed; their last operations are letting go of the loop
    Ended,     // the last connection has let go, or the bound on closing passed
  };

  // `ended` runs on the loop once it has ended.
  ServerLoop(net::Loop& loop, const Handler& handler, std::function<void()> ended = {})
      : loop_(loop), handler_(handler), ended_(std::move(ended)) {}
  ServerLoop(const ServerLoop&) = delete;
  ServerLoop& operator=(const ServerLoop&) = delete;

  net::Loop& loop() const { return loop_; }
  const Handler& handler() const { return handler_; }
  ExchangePool& exchanges() { return exchanges_; }
  Phase phase() const { return phase_; }

  // Starts serving `socket`, accepted for this loop; on the loop's thread.
  // A loop that no longer serves lets it go at once.
  void Serve(net::AcceptedSocket socket);

  // The server is stopping: those waiting for a request end now, the others
  // once the request or response under way has been answered. Once the last
  // has ended the loop has too; once `bound` has passed it closes what is
  // left (Close). Only from Serving.
  void Drain(std::chrono::milliseconds bound);

  // Every connection ends at once; the loop has ended once the last has let
  // go of it, or once `bound` has passed, when some connection outlived it
  // (and still points into the loop). Only from Serving or Draining.
  void Close(std::chrono::milliseconds bound);

  std::size_t Connections() const { return count_; }

  // How long a loop that closes waits for its connections to let go of it:
  // their last operations end at once, so this is a bound, not a wait.
  static constexpr std::chrono::seconds kCloseBound{5};

 private:
  friend class Connection;
  void Add(Connection& c);
  void Remove(Connection& c);
  void End();
  // Every live connection, held while each is told: ending may let go of
  // the last other hold.
  std::vector<std::shared_ptr<Connection>> Held() const;

  net::Loop& loop_;
  const Handler& handler_;
  std::function<void()> ended_;
  ExchangePool exchanges_;
  Phase phase_ = Phase::Serving;
  // The bound on Draining or on Closing, whichever the loop is in.
  std::unique_ptr<boost::asio::steady_timer> bound_;
  Connection* first_ = nullptr;  // every live connection, linked through them
  std::size_t count_ = 0;
};

}  // namespace platform::http
