#include "platform/net/stop_requests.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>

namespace platform::net {

// The console's events come on a thread of the system's own, to one handler
// for the whole process: it reaches the server's loop through this.
struct StopRequests::State {
  State(boost::asio::io_context& i, std::function<void(bool)> s) : io(i), stop(std::move(s)) {}

  boost::asio::io_context& io;
  std::function<void(bool)> stop;
  std::mutex mutex;
  std::condition_variable finished;
  bool requested = false;
  bool done = false;
};

namespace {

StopRequests::State* current = nullptr;
std::mutex currentMutex;

// How long the handler of a closing console, a log-off or a shutdown may
// keep the process: the system ends it a few seconds after the event, or as
// soon as the handler returns.
constexpr auto kClosingGrace = std::chrono::milliseconds(4500);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::unique_lock<std::mutex> lock(currentMutex);
  StopRequests::State* s = current;
  if (s == nullptr) return FALSE;
  bool again = false;
  {
    std::lock_guard<std::mutex> state(s->mutex);
    again = s->requested;
    s->requested = true;
  }
  boost::asio::post(s->io, [s, again] { s->stop(again); });
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns: the stop gets what time it can.
  std::unique_lock<std::mutex> state(s->mutex);
  lock.unlock();
  s->finished.wait_for(state, kClosingGrace, [s] { return s->done; });
  return TRUE;
}

}  // namespace

StopRequests::StopRequests(boost::asio::io_context& io, std::function<void(bool)> stop)
    : state_(std::make_unique<State>(io, std::move(stop))) {
  std::lock_guard<std::mutex> lock(currentMutex);
  current = state_.get();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
  Done();
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(currentMutex);
  current = nullptr;
  // A handler woken by Done() may still be on its way out of the state's
  // lock; the process is ending, so the state is left to it.
  (void)state_.release();
}

void StopRequests::Done() {
  std::lock_guard<std::mutex> state(state_->mutex);
  state_->done = true;
  state_->finished.notify_all();
}

}  // namespace platform::net
