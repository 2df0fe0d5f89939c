// One event loop as the HTTP server runs it: the loop itself, the handler its
// requests go to, the storage of the requests under way, and the connections
// it serves, so that at its end it can close them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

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
  ServerLoop(net::Loop& loop, const Handler& handler) : loop_(loop), handler_(handler) {}
  ServerLoop(const ServerLoop&) = delete;
  ServerLoop& operator=(const ServerLoop&) = delete;

  net::Loop& loop() const { return loop_; }
  const Handler& handler() const { return handler_; }
  ExchangePool& exchanges() { return exchanges_; }

  // Starts serving `socket`, accepted for this loop; on the loop's thread.
  // A loop that is ending lets it go at once.
  void Serve(net::AcceptedSocket socket);

  // The server is stopping: no new connection is taken, those waiting for a
  // request end now, and the others once the request or response under way
  // has been answered. The loop stops when its last connection has ended,
  // or when `bound` has passed.
  void Stop(std::chrono::milliseconds bound);
  bool stopping() const { return stopping_; }

  // Closes every connection at once and runs the loop until the last of
  // them has let go of it, for at most `bound`: the loop is ending. False
  // when some connection outlived the bound.
  bool CloseAll(std::chrono::milliseconds bound);

  std::size_t Connections() const { return count_; }

 private:
  friend class Connection;
  void Add(Connection& c);
  void Remove(Connection& c);

  net::Loop& loop_;
  const Handler& handler_;
  ExchangePool exchanges_;
  bool closing_ = false;
  bool stopping_ = false;
  std::unique_ptr<boost::asio::steady_timer> stopBound_;
  Connection* first_ = nullptr;  // every live connection, linked through them
  std::size_t count_ = 0;
};

}  // namespace platform::http
