#include "platform/http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#ifndef _WIN32
#include <sched.h>
#include <sys/resource.h>

#include <csignal>
#endif

#include "platform/http/server_loop.h"
#include "platform/net/listener.h"
#include "platform/net/loop.h"
#include "platform/net/stop_requests.h"
#include "platform/os/file_cache.h"
#include "platform/os/memory.h"
#include "platform/os/service_manager.h"

namespace platform::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How long responses under way may take to finish once the server is asked
// to stop: long enough for most downloads to end whole, short enough for a
// service manager, which kills what takes much longer.
constexpr std::chrono::seconds kStopBound{10};

// One event loop per core the process may run on: a process pinned to one
// core gets one loop, not one per core of the machine.
unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Each loop holds a few descriptors of its own (its event set, its wake-up,
// its timers, its ring or its readiness set): many cores under a low
// descriptor limit would leave little or nothing for clients, or fail to
// start. The loops take no more than about a fifth of the limit.
constexpr unsigned kDescriptorsPerLoop = 32;

unsigned LoopsAllowed(unsigned wanted) {
#ifndef _WIN32
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t allowed = std::max<rlim_t>(1, limit.rlim_cur / kDescriptorsPerLoop);
    if (allowed < wanted) return static_cast<unsigned>(allowed);
  }
#endif
  return wanted;
}

// As many event contexts as the system gives, up to `wanted`: one that
// cannot be made (out of descriptors or memory) leaves fewer loops, not a
// server that ends before it began.
std::vector<std::unique_ptr<asio::io_context>> MakeContexts(unsigned wanted) {
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      ios.push_back(std::make_unique<asio::io_context>(1));
    } catch (const std::exception&) {
      break;
    }
  }
  return ios;
}

// Counts the loops down to ready. Not std::latch: where the standard
// library has no futex (MinGW-w64's), its wait reads the count outside the
// lock it then sleeps under and its count-down wakes without that lock, so a
// count-down in between wakes nobody, and the wait has no time limit: the
// server would never serve. Here the count is changed and read under the
// lock that the wait sleeps under.
class ReadyCount {
 public:
  explicit ReadyCount(std::ptrdiff_t loops) : left_(loops) {}
  void count_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--left_ == 0) allReady_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    allReady_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable allReady_;
  std::ptrdiff_t left_;
};

// The server's life, in this order.
enum class Phase {
  Serving,   // the listener hands connections to the loops
  Draining,  // asked to stop, or accepting failed for good: nothing new is taken, and the loops end
  Stopped,   // every loop has ended
};

// The whole server: the listening socket, the event loops, each on a thread
// of its own (the first on the caller's, which hears the stop requests and
// the end of each loop), and what they share.
//
// Who wakes whom: once every loop is ready, the first starts the listener
// and begins to hear stop requests. The first request drains every loop (a
// message to each); a later one closes every loop at once. Each loop, once
// its connections have let go of it, reports its end to the first; the end
// of the last stops the first loop's context, and the server has stopped.
// Nothing waits but a loop's own context for its next event.
class Server {
 public:
  // `manager` wants to hear when the server serves and when it stops.
  Server(std::vector<std::unique_ptr<asio::io_context>> ios, Handler handler, ServiceNotifier manager)
      : ios_(std::move(ios)),
        serving_(ios_.size(), nullptr),
        net_(ios_.size(), nullptr),
        ready_(static_cast<std::ptrdiff_t>(ios_.size())),
        handler_(std::move(handler)),
        manager_(std::move(manager)),
        acceptor_(*ios_[0]),
        running_(static_cast<unsigned>(ios_.size())) {}
  ~Server() {
    if (!leftInPlace_) return;
    for (auto& io : ios_) (void)io.release();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Empty when the server listens on `address`, or on a socket handed over;
  // otherwise why not.
  std::string Listen(const std::string& address) { return net::TakeOverOrListen(acceptor_, address); }

  // Serves until every loop has ended. Empty after a stop that was asked
  // for; otherwise what ended it.
  std::string Run(const std::string& address);

 private:
  void RunLoop(unsigned i);
  void StartServing();
  void OnStopRequest();
  void OnLoopEnded(unsigned i);
  void CountEnded();

  std::vector<std::unique_ptr<asio::io_context>> ios_;
  // Each set and cleared on its own loop's thread, and read there only.
  std::vector<ServerLoop*> serving_;
  // Read by the listener once `ready_` says that every loop has set its own.
  std::vector<net::Loop*> net_;
  ReadyCount ready_;
  // What the server knows of its files, shared by every loop.
  FileCache files_;
  // A loop whose connections outlived the bound on closing is left in
  // place, and so is every event context, which work off the loops may
  // still report to.
  std::atomic<bool> leftInPlace_{false};
  const Handler handler_;
  const ServiceNotifier manager_;
  // Made and let go of before the contexts, and so is all that follows.
  tcp::acceptor acceptor_;
  // These and what follows are the first loop's, on its thread.
  std::unique_ptr<net::Listener> listener_;
  std::unique_ptr<net::StopRequests> stops_;
  Phase phase_ = Phase::Serving;
  bool stopAsked_ = false;
  unsigned running_;  // loops not yet ended
};

// Runs `io` until it is stopped. An exception out of one connection's work
// ends that connection (its state unwinds with it), never the loop.
void RunUntilStopped(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

// Runs loop `i` on the calling thread from its start to its end; the first
// loop runs on until the server has stopped.
void Server::RunLoop(unsigned i) {
  asio::io_context& io = *ios_[i];
  auto work = asio::make_work_guard(io);
  auto loop = std::make_unique<net::Loop>(io, net::CurrentTimeLimits(), true, LogBatch::Sink{}, &files_);
  auto serving = std::make_unique<ServerLoop>(*loop, handler_, [this, i] { OnLoopEnded(i); });
  net_[i] = loop.get();
  serving_[i] = serving.get();
  ready_.count_down();
  if (i == 0) StartServing();
  RunUntilStopped(io);
  if (serving->phase() != ServerLoop::Phase::Ended) {
    // Stopped from outside: accepting failed for good, which stopped every
    // loop. Each ends at once.
    if (i == 0) {
      phase_ = Phase::Draining;
      if (listener_) listener_->Stop();
    }
    // Ready to run again first: the close may end the loop at once.
    io.restart();
    serving->Close(ServerLoop::kCloseBound);
    RunUntilStopped(io);
  }
  serving_[i] = nullptr;
  if (serving->Connections() == 0) return;
  // A connection that outlived the bound still points into the loop: the
  // loop's state is left to the process's end rather than freed under it.
  leftInPlace_ = true;
  (void)serving.release();
  (void)loop.release();
}

// On the first loop, once every loop can take connections.
void Server::StartServing() {
  ready_.wait();
  listener_ = std::make_unique<net::Listener>(acceptor_, net_, [this](std::size_t i, net::AcceptedSocket socket) {
    // Looked up on the loop's own thread, which lets go of it at its end.
    asio::post(*ios_[i], [this, i, socket = std::move(socket)]() mutable {
      if (ServerLoop* target = serving_[i]) target->Serve(std::move(socket));
    });
  });
  listener_->Accept();
  stops_ = std::make_unique<net::StopRequests>(*ios_[0], [this] { OnStopRequest(); });
  // Serving, and a stop now is heard: a manager waiting for the start may
  // go on.
  manager_.Tell("READY=1");
}

// Asked to stop, the server takes no new connection and lets the responses
// under way finish; asked again, it ends them too. Once it has stopped there
// is nothing left to end.
void Server::OnStopRequest() {
  if (phase_ == Phase::Stopped) return;
  if (!stopAsked_) {
    stopAsked_ = true;
    manager_.Tell("STOPPING=1");
  }
  const bool again = phase_ == Phase::Draining;
  phase_ = Phase::Draining;
  listener_->Stop();
  for (std::size_t i = 0; i < ios_.size(); ++i) {
    asio::post(*ios_[i], [this, i, again] {
      ServerLoop* serving = serving_[i];
      if (serving == nullptr) return;
      if (again) {
        serving->Close(ServerLoop::kCloseBound);
      } else {
        serving->Drain(kStopBound);
      }
    });
  }
}

// On loop `i`, which has ended: the first hears of every end; any other
// loop's thread ends with it, and tells the first then.
void Server::OnLoopEnded(unsigned i) {
  net_[i]->StopTicking();
  if (i == 0) return CountEnded();
  ios_[i]->stop();
}

void Server::CountEnded() {
  if (--running_ > 0) return;
  phase_ = Phase::Stopped;
  ios_[0]->stop();
}

std::string Server::Run(const std::string& address) {
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < ios_.size(); ++i) {
    workers.emplace_back([this, i] {
      RunLoop(i);
      asio::post(*ios_[0], [this] { CountEnded(); });
    });
  }
  RunLoop(0);
  for (auto& w : workers) w.join();
  const std::string failure = listener_ ? listener_->failure() : std::string();
  if (!failure.empty()) return failure;
  return stopAsked_ ? std::string() : "listen tcp " + address + ": stopped";
}

}  // namespace

std::string ListenAndServe(const std::string& address, Handler handler, unsigned threads) {
#ifndef _WIN32
  // A write to a connection the peer has closed must end that connection,
  // not the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  PreferReturningMemory();
  // Taken while the process has one thread.
  ServiceNotifier manager = ServiceNotifier::FromEnvironment();
  if (threads == 0) threads = LoopsAllowed(UsableCores());
  std::vector<std::unique_ptr<asio::io_context>> contexts = MakeContexts(threads);
  if (contexts.empty()) return "listen tcp " + address + ": no event loop could be made";
  Server server(std::move(contexts), std::move(handler), std::move(manager));
  if (std::string error = server.Listen(address); !error.empty()) return error;
  return server.Run(address);
}

}  // namespace platform::http
