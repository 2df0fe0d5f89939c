// The listening socket: opened on every local interface, it accepts
// connections and hands each to the next event loop in turn. Out of
// descriptors, it has every loop make room and tries again after a pause.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/accepted_socket.h"

namespace platform::net {

class Loop;

// Opens `acceptor` on `address` (":" followed by a port; IPv6 and IPv4 alike,
// or IPv4 alone where the system has no IPv6). Empty when it listens;
// otherwise why not.
std::string Listen(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address);

class Listener {
 public:
  // A connection accepted for loop number `loop`, still on the listener's
  // thread.
  using Accepted = std::function<void(std::size_t loop, AcceptedSocket socket)>;

  // `acceptor` listens already and runs on the first of `loops`.
  Listener(boost::asio::ip::tcp::acceptor& acceptor, std::vector<Loop*> loops, Accepted accepted);

  // Accepts until accepting fails for good, which stops every loop.
  void Accept();
  // Accepts no more: the server is ending.
  void Stop();
  // Why accepting ended; empty while it goes on.
  const std::string& failure() const { return failure_; }

 private:
  std::size_t NextLoop();
  // Accepting failed for good: every loop stops.
  void Fail(const boost::system::error_code& ec);
  // A passing failure: room is made where descriptors ran out, and
  // accepting goes on after a pause.
  void Pass(const boost::system::error_code& ec);
#ifdef __linux__
  void AcceptWaiting();
#endif
  void MakeRoom();
  void PauseThenAccept();

  boost::asio::ip::tcp::acceptor& acceptor_;
  std::vector<Loop*> loops_;
  Accepted accepted_;
  boost::asio::steady_timer pause_;
  std::size_t next_ = 0;
  bool v6_ = false;  // the listening socket's family, which accepted ones share
  std::chrono::milliseconds backoff_{0};
  std::string failure_;
};

}  // namespace platform::net
