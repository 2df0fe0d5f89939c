#include "platform/net/stop_requests.h"

#include <windows.h>

#include <mutex>

#include <boost/asio/post.hpp>

namespace platform::net {

// The console's events come on a thread of the system's own, to one handler
// for the whole process: it reaches the server's loop through this.
struct StopRequests::State {
  State(boost::asio::io_context& i, std::function<void()> s) : io(i), stop(std::move(s)) {}

  boost::asio::io_context& io;
  std::function<void()> stop;
};

namespace {

// The requests' state while a server hears them; null before and after.
StopRequests::State* current = nullptr;
std::mutex currentMutex;

// How long the handler of a closing console, a log-off or a shutdown may
// keep the process: the system ends it a few seconds after the event, or as
// soon as the handler returns.
constexpr DWORD kClosingGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  {
    std::lock_guard<std::mutex> lock(currentMutex);
    if (StopRequests::State* s = current) {
      boost::asio::post(s->io, [s] {
        // Heard on the loop that lets go of the requests, so still heard
        // after this check.
        {
          std::lock_guard<std::mutex> still(currentMutex);
          if (current != s) return;
        }
        s->stop();
      });
    }
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns. Held here, it ends itself once the
  // stop and its last line are done, within the time the system allows.
  ::Sleep(kClosingGraceMs);
  return TRUE;
}

}  // namespace

StopRequests::StopRequests(boost::asio::io_context& io, std::function<void()> stop)
    : state_(std::make_unique<State>(io, std::move(stop))) {
  std::lock_guard<std::mutex> lock(currentMutex);
  current = state_.get();
  // Once and for the process's life: taken back, it would leave the next
  // event to the system's default, which ends the process at once.
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  (void)installed;
}

StopRequests::~StopRequests() {
  std::lock_guard<std::mutex> lock(currentMutex);
  current = nullptr;
}

}  // namespace platform::net
