#include "platform/net/stop_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace platform::net {

namespace {

// Each signal writes a byte here, for the loop that hears requests to read.
// Made once and kept, with the handler, to the process's end: the handler is
// never taken back, since a signal that came while the default action stood
// again would end the process by the signal.
int requestPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char request = 1;
  // A full pipe holds requests enough already.
  [[maybe_unused]] const ssize_t n = ::write(requestPipe[1], &request, 1);
  errno = saved;
}

// The pipe's reading end, the handler installed on the first call; -1 when
// the system gave no pipe, and the signals keep their default action.
int RequestsToRead() {
  static const int readEnd = [] {
    if (::pipe2(requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    // A call the signal interrupts goes on (the last line's write, say).
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return requestPipe[0];
  }();
  return readEnd;
}

}  // namespace

struct StopRequests::State {
  State(boost::asio::io_context& io, std::function<void()> s) : requests(io), stop(std::move(s)) {
    if (const int fd = RequestsToRead(); fd >= 0) requests.assign(fd);
  }

  void Read() {
    if (!requests.is_open()) return;
    requests.async_read_some(boost::asio::buffer(bytes), [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;  // the server ends, and takes no more requests
      for (std::size_t i = 0; i < n; ++i) stop();
      Read();
    });
  }

  boost::asio::posix::stream_descriptor requests;
  char bytes[16];
  std::function<void()> stop;
};

StopRequests::StopRequests(boost::asio::io_context& io, std::function<void()> stop)
    : state_(std::make_unique<State>(io, std::move(stop))) {
  // Requests that came while no server heard them were for one that is gone.
  if (state_->requests.is_open()) {
    while (::read(state_->requests.native_handle(), state_->bytes, sizeof state_->bytes) > 0) {
    }
  }
  state_->Read();
}

StopRequests::~StopRequests() {
  // Cancels the read; the pipe stays open for the signals still to come.
  if (state_->requests.is_open()) (void)state_->requests.release();
}

}  // namespace platform::net
