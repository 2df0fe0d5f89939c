// The user's or the system's request that the server stop: SIGTERM (a
// service manager's stop) and SIGINT (Ctrl+C) on POSIX; Ctrl+C, Ctrl+Break,
// closing the console, logging off and shutting down on Windows.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

namespace platform::net {

class StopRequests {
 public:
  // Each request calls `stop` on the loop of `io`: with `again` false the
  // first time, true for any later one (a second Ctrl+C: the user will not
  // wait).
  StopRequests(boost::asio::io_context& io, std::function<void(bool again)> stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // The stop is complete: where the system ends the process as soon as its
  // request has been taken (closing the console on Windows), the process
  // may end now.
  void Done();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::net
