#include "platform/http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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

// How long a loop that is ending waits for its connections to let go of it
// once they are closed: their last operations end at once, so this is a
// bound, not a wait.
constexpr std::chrono::seconds kCloseBound{5};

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
// its timers, its ring, its watch on the disk): many cores under a low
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
// count-down in between wakes nobody, and the wait has no time limit (about
// one start in 25 under Wine never served). Here the count is changed and
// read under the lock that the wait sleeps under.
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

// The loops as they are made, each on its own thread; the listener starts
// once every one of them is ready.
struct Loops {
  explicit Loops(std::vector<std::unique_ptr<asio::io_context>> made)
      : ios(std::move(made)), serving(ios.size(), nullptr), net(ios.size(), nullptr),
        ready(static_cast<std::ptrdiff_t>(ios.size())) {}
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Each set and cleared on its own loop's thread, and read there only.
  std::vector<ServerLoop*> serving;
  // Read by the listener once `ready` says that every loop has set its own.
  std::vector<net::Loop*> net;
  ReadyCount ready;
  // What the server knows of its files, shared by every loop.
  FileCache files;
  // A loop whose connections outlived the bound on closing is left in
  // place, and so is every event context, which work off the loops may
  // still report to.
  std::atomic<bool> leftInPlace{false};
  ~Loops() {
    if (!leftInPlace) return;
    for (auto& io : ios) (void)io.release();
  }
};

// Runs loop `i` on the calling thread until it is stopped, then closes its
// connections. `ready` runs once the loop can take connections, `stopped`
// once it has stopped, before its connections are closed, and `ended` once
// they are, while the loop's state still stands. An exception out of one
// connection's work ends that connection (its state unwinds with it), never
// the loop or the process.
void RunLoop(Loops& loops, unsigned i, const Handler& handler, const std::function<void()>& ready,
             const std::function<void()>& stopped, const std::function<void()>& ended) {
  asio::io_context& io = *loops.ios[i];
  auto work = asio::make_work_guard(io);
  auto loop = std::make_unique<net::Loop>(io, net::CurrentTimeLimits(), true, LogBatch::Sink{}, &loops.files);
  auto serving = std::make_unique<ServerLoop>(*loop, handler);
  loops.net[i] = loop.get();
  loops.serving[i] = serving.get();
  loops.ready.count_down();
  if (ready) ready();
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception&) {
    }
  }
  if (stopped) stopped();
  work.reset();
  loop->StopTicking();
  const bool closed = serving->CloseAll(kCloseBound);
  if (ended) ended();
  loops.serving[i] = nullptr;
  if (closed) return;
  // A connection that outlived the bound still points into the loop: the
  // loop's state is left to the process's end rather than freed under it.
  loops.leftInPlace = true;
  (void)serving.release();
  (void)loop.release();
}

}  // namespace

std::string ListenAndServe(const std::string& address, Handler handler, unsigned threads) {
#ifndef _WIN32
  // A write to a connection the peer has closed must end that connection,
  // not the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  PreferReturningMemory();
  // A service manager that wants to hear when the server serves and when it
  // stops; taken while the process has one thread.
  const ServiceNotifier manager = ServiceNotifier::FromEnvironment();
  if (threads == 0) threads = LoopsAllowed(UsableCores());
  std::vector<std::unique_ptr<asio::io_context>> contexts = MakeContexts(threads);
  if (contexts.empty()) return "listen tcp " + address + ": no event loop could be made";
  threads = static_cast<unsigned>(contexts.size());
  Loops loops(std::move(contexts));
  tcp::acceptor acceptor(*loops.ios[0]);
  if (std::string error = net::TakeOverOrListen(acceptor, address); !error.empty()) return error;

  std::unique_ptr<net::Listener> listener;
  std::unique_ptr<net::StopRequests> stops;
  bool stopRequested = false;
  std::vector<std::thread> workers;
  std::atomic<unsigned> ended{0};
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&loops, &handler, &ended, i] {
      RunLoop(loops, i, handler, {}, {}, {});
      // The first loop waits for the others, and hears of each.
      asio::post(*loops.ios[0], [&ended] { ++ended; });
    });
  }
  // The first loop runs on this thread, and accepts for all of them.
  const auto startAccepting = [&] {
    loops.ready.wait();
    listener = std::make_unique<net::Listener>(
        acceptor, loops.net, [&loops](std::size_t i, net::AcceptedSocket socket) {
          // Looked up on the loop's own thread, which lets go of it at its end.
          asio::post(*loops.ios[i], [&loops, i, socket = std::move(socket)]() mutable {
            if (ServerLoop* target = loops.serving[i]) target->Serve(std::move(socket));
          });
        });
    listener->Accept();
    // Asked to stop, the server takes no new connection and lets the
    // responses under way finish; asked again, it ends them too.
    stops = std::make_unique<net::StopRequests>(*loops.ios[0], [&] {
      const bool again = stopRequested;
      if (!again) manager.Tell("STOPPING=1");
      stopRequested = true;
      listener->Stop();
      for (std::size_t i = 0; i < loops.ios.size(); ++i) {
        if (again) {
          loops.ios[i]->stop();
        } else {
          asio::post(*loops.ios[i], [&loops, i] {
            if (ServerLoop* serving = loops.serving[i]) serving->Stop(kStopBound);
          });
        }
      }
    });
    // Serving, and a stop now is heard: a manager waiting for the start may
    // go on.
    manager.Tell("READY=1");
  };
  // Accepting failed for good (which stopped every loop), or this loop's
  // part of a stop is done: nothing more is accepted.
  const auto stopAccepting = [&] {
    if (listener) listener->Stop();
  };
  // The other loops may still be letting their responses finish: until they
  // have, this loop goes on hearing stop requests (a second one ends them at
  // once).
  const auto awaitOthers = [&] {
    asio::io_context& io = *loops.ios[0];
    while (ended.load() < threads - 1) {
      // A second stop request stops this loop's context too.
      if (io.stopped()) io.restart();
      if (io.run_one() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  RunLoop(loops, 0, handler, startAccepting, stopAccepting, awaitOthers);
  for (auto& w : workers) w.join();
  const std::string failure = listener ? listener->failure() : std::string();
  if (!failure.empty()) return failure;
  return stopRequested ? std::string() : "listen tcp " + address + ": stopped";
}

}  // namespace platform::http
