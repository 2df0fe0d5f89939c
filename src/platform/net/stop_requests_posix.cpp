/*
 * Turns SIGTERM and SIGINT into calls of `stop` on the loop: construction arms one wait, and each
 * signal's handler arms the next.
 */
#include "platform/net/stop_requests.h"

#include <csignal>

#include <boost/asio/signal_set.hpp>

namespace platform::net {

struct StopRequests::State {
  State(boost::asio::io_context& io, std::function<void(bool)> s)
      : signals(io, SIGTERM, SIGINT), stop(std::move(s)) {}

  void Wait() {
    signals.async_wait([this](boost::system::error_code ec, int) {
      if (ec) return;  // the server ends, and takes no more requests
      stop(requested);
      requested = true;
      // A wait reports a single signal; without a new one a second Ctrl+C would never reach
      // `stop`.
      Wait();
    });
  }

  boost::asio::signal_set signals;
  std::function<void(bool)> stop;
  bool requested = false;
};

StopRequests::StopRequests(boost::asio::io_context& io, std::function<void(bool)> stop)
    : state_(std::make_unique<State>(io, std::move(stop))) {
  state_->Wait();
}

StopRequests::~StopRequests() {
  boost::system::error_code ignored;
  state_->signals.cancel(ignored);
}

// A caught signal does not end the process, so nothing waits here to be released.
void StopRequests::Done() {}

}  // namespace platform::net
