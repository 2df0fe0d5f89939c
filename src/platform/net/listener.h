// The listening socket: opened on every local interface, it accepts
// connections and hands them to the event loops, filling one before it wakes
// the next. Out of descriptors, it has every loop make room and tries again
// after a pause.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/accepted_socket.h"
#include "platform/os/service_manager.h"

namespace platform::net {

class Loop;

// Opens `acceptor` on `address` (":" followed by a port; IPv6 and IPv4 alike,
// or IPv4 alone where the system has no IPv6). Empty when it listens;
// otherwise why not.
std::string Listen(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address);

// Listens as the process was started to: on the socket a service manager
// handed over where one did (TakeOver), otherwise on `address` (Listen).
// Called once, while the process has one thread: it takes the manager's
// variables out of the environment.
std::string TakeOverOrListen(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address);

#ifndef _WIN32
// Serves on the first of `handed` that is a listening TCP socket, IPv6 or
// IPv4, in the order they were handed over; their names are not consulted.
// The process's own copies of the others are closed, and so is that one when
// the acceptor closes: the manager keeps the socket open and listening, and
// connections that come meanwhile wait in its queue for the next process.
// Empty when the acceptor has one; otherwise why none would do.
std::string TakeOver(boost::asio::ip::tcp::acceptor& acceptor, const std::vector<HandedDescriptor>& handed);
#endif

// Connections a loop takes before the next is woken for new ones. A loop
// serving a few dozen connections answers many requests a turn for each
// call and each wake of its thread; the same connections spread one or two
// to a loop over many cores cost each request a wake and a turn of its own.
inline constexpr std::uint64_t kLoopFill = 32;

// The loop the next connection goes to, given how many each serves: the
// first with room below its fill, or, when every loop has its fill, the one
// serving fewest (the first of those).
std::size_t LoopToFill(std::span<const std::uint64_t> serving);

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
  // Connections handed to each loop so far; less those that loop has ended,
  // the connections it serves.
  std::vector<std::uint64_t> handed_;
  std::vector<std::uint64_t> serving_;
  Accepted accepted_;
  boost::asio::steady_timer pause_;
  bool v6_ = false;  // the listening socket's family, which accepted ones share
  std::chrono::milliseconds backoff_{0};
  std::string failure_;
  // The process's descriptor limit, against which an accepted descriptor's
  // number tells whether there are plenty to spare.
  int descriptorLimit_ = 0;
};

}  // namespace platform::net
