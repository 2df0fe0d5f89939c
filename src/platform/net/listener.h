// The listening socket: opened on every local interface, it accepts
// connections and hands each to the next event loop in turn. Out of
// descriptors, it has every loop make room and tries again after a pause.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net/accepted_socket.h"
#include "platform/net/ring.h"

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
  // Accepts through the first loop's ring, which takes the accepting into
  // the call that carries the turn's other work.
  void AcceptInRing(Ring& ring);
  static void RingAccepted(void* listener, int result, const char*);
  void OnRingAccepted(int result);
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
  // Accepts in flight at once while descriptors are plentiful: a burst of
  // new clients is taken in a turn, and served in the next.
  static constexpr std::size_t kRingAccepts = 8;
  std::array<RingOp, kRingAccepts> ringAccepts_{};
  std::size_t ringAccepting_ = 0;
  bool rearmPosted_ = false;
  // Whether the ring accepts, where there is one: not while out of
  // descriptors.
  bool inRing_ = true;
  // Descriptors to spare: far from the limit, several connections may be
  // taken before the first is served; near it, one at a time.
  bool roomy_ = false;
  int descriptorLimit_ = 0;
};

}  // namespace platform::net
