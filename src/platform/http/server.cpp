#include "platform/http/server.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#ifndef _WIN32
#include <sched.h>

#include <csignal>
#endif

#include "platform/http/connection.h"
#include "platform/http/deadlines.h"
#include "platform/http/ring.h"
#include "platform/os/later.h"
#include "platform/os/logger.h"

namespace platform::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

bool ParsePort(const std::string& address, unsigned short& port) {
  if (address.empty() || address[0] != ':') return false;
  std::string_view digits(address);
  digits.remove_prefix(1);
  if (digits.empty()) {  // ":" alone: any free port
    port = 0;
    return true;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

// Opens the listener on every local interface: one dual-stack IPv6 socket, or
// IPv4 alone where the system has no IPv6.
bool OpenListener(tcp::acceptor& acceptor, unsigned short port, std::string& error) {
  error_code ec;
  for (bool v6 : {true, false}) {
    tcp::endpoint endpoint(v6 ? tcp::v6() : tcp::v4(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) continue;
    if (v6) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return true;
    error = "bind: " + ec.message();
    error_code ignored;
    acceptor.close(ignored);
    if (ec != asio::error::address_family_not_supported) return false;
  }
  if (error.empty()) error = "socket: " + ec.message();
  return false;
}

// Errors that come and go (out of descriptors or memory, a connection reset
// before it was accepted): accepting goes on after a pause.
bool IsPassing(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::try_again ||
         ec == asio::error::timed_out || ec == asio::error::interrupted ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

class Listener {
 public:
  Listener(std::vector<std::unique_ptr<asio::io_context>>& loops, tcp::acceptor& acceptor,
           const Handler& handler)
      : loops_(loops), acceptor_(acceptor), handler_(handler), pause_(*loops[0]) {}

  void Accept() {
    asio::io_context& target = *loops_[next_];
    next_ = (next_ + 1) % loops_.size();
    acceptor_.async_accept(target, [this](error_code ec, tcp::socket socket) {
      if (!ec) {
        backoff_ = std::chrono::milliseconds(0);
        StartConnection(std::move(socket), handler_);
        return Accept();
      }
      if (IsPassing(ec)) {
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) MakeRoom();
        return PauseThenAccept();
      }
      failure_ = "accept: " + ec.message();
      for (auto& loop : loops_) loop->stop();
    });
  }

  const std::string& failure() const { return failure_; }

 private:
  // Out of descriptors: every loop ends a few of its connections that wait
  // for nothing in particular, idle ones first, the oldest first, so that a
  // flood of idle connections cannot turn new clients away. Connections in
  // the middle of a request keep their place until their limit runs out.
  void MakeRoom() {
    for (auto& loop : loops_) {
      asio::post(*loop, [] {
        if (Deadlines* deadlines = Deadlines::Current()) deadlines->EndIdle(kRoomMade);
      });
    }
  }

  // Connections each loop ends when the descriptors run out: enough that a
  // burst of new clients gets in at once, few enough that the idle
  // connections of other clients go only as room is needed.
  static constexpr std::size_t kRoomMade = 8;

  // Waits 5 ms, doubling up to one second while the error lasts, so a full
  // descriptor table does not spin a core.
  void PauseThenAccept() {
    backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
    pause_.expires_after(backoff_);
    pause_.async_wait([this](error_code) { Accept(); });
  }

  std::vector<std::unique_ptr<asio::io_context>>& loops_;
  tcp::acceptor& acceptor_;
  const Handler& handler_;
  asio::steady_timer pause_;
  std::size_t next_ = 0;
  std::chrono::milliseconds backoff_{0};
  std::string failure_;
};

// Runs an event loop until it is stopped. An exception out of one
// connection's work ends that connection (its state unwinds with it), never
// the loop or the process.
void RunLoop(asio::io_context& loop) {
  LoopRing ring(loop);
  Deadlines deadlines(loop);
  // Log lines written during one turn of the loop go out in one write at its
  // end: the flush is posted behind the work already queued.
  DeferLogLines([](void* context) {
    asio::post(*static_cast<asio::io_context*>(context), [] { FlushLog(); });
  }, &loop);
  InstallLater([](void* context, std::chrono::milliseconds delay, void (*work)()) {
    auto timer = std::make_shared<asio::steady_timer>(*static_cast<asio::io_context*>(context), delay);
    timer->async_wait([timer, work](error_code ec) {
      if (!ec) work();
    });
  }, &loop);
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception&) {
    }
  }
  RemoveLater();
  StopDeferringLogLines();
}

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

}  // namespace

std::string ListenAndServe(const std::string& address, Handler handler, unsigned threads) {
#ifndef _WIN32
  // A write to a connection the peer has closed must end that connection,
  // not the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  unsigned short port = 0;
  if (!ParsePort(address, port)) return "listen tcp: address " + address + ": unknown port";

  if (threads == 0) threads = UsableCores();
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (unsigned i = 0; i < threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));

  tcp::acceptor acceptor(*loops[0]);
  std::string error;
  if (!OpenListener(acceptor, port, error)) return "listen tcp " + address + ": " + error;

  Listener listener(loops, acceptor, handler);
  listener.Accept();

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& loop : loops) guards.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&loops, i] { RunLoop(*loops[i]); });
  RunLoop(*loops[0]);
  for (auto& loop : loops) loop->stop();
  for (auto& w : workers) w.join();
  return listener.failure().empty() ? "listen tcp " + address + ": stopped" : listener.failure();
}

}  // namespace platform::http
