// The user's or the system's request that the server stop: SIGTERM (a
// service manager's stop) and SIGINT (Ctrl+C) on POSIX; Ctrl+C, Ctrl+Break,
// closing the console, logging off and shutting down on Windows.
//
// From the first StopRequests on, these never again end the process in the
// program's place, even once it is gone: a request that comes after the
// server has stopped, while the program writes its last line, has nothing
// left to stop, and the process ends as the program ends it. Where the
// system ends the process as soon as its request has been taken (closing
// the console on Windows), it is held off for as long as the system allows.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

namespace platform::net {

class StopRequests {
 public:
  // Each request calls `stop` on the loop of `io`, for as long as this
  // lives; made and let go of on that loop's thread. One at a time in a
  // process.
  StopRequests(boost::asio::io_context& io, std::function<void()> stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::net
