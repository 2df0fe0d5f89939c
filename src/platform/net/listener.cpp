#include "platform/net/listener.h"

#ifdef __linux__
#include <netinet/tcp.h>
#include <sys/resource.h>
#endif
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "platform/net/loop.h"

namespace platform::net {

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

// Errors that come and go (out of descriptors or memory, a connection reset
// before it was accepted): accepting goes on after a pause.
bool IsPassing(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::try_again ||
         ec == asio::error::timed_out || ec == asio::error::interrupted ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

// Options of the listening socket, which Linux hands on to every connection
// it accepts.
void TuneForRequests(tcp::acceptor& acceptor) {
  // Responses go out in as few sends as they can; each should leave at
  // once, not wait for the client's acknowledgement of the one before.
  error_code ignored;
  acceptor.set_option(tcp::no_delay(true), ignored);
#ifdef __linux__
  // A connection is handed over once its client has sent something, or
  // has kept silent for a second: the request comes with the connection
  // and is read and answered in the turn that takes it, and clients that
  // say nothing take no descriptor meanwhile. A new connection per
  // request then costs one wake of the loop for a whole batch of them,
  // instead of one for its arrival and one for its request.
  constexpr int kDeferSeconds = 1;
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferSeconds,
               sizeof kDeferSeconds);
#endif
}

// Connections each loop ends when the descriptors run out: enough that a
// burst of new clients gets in at once, few enough that the idle
// connections of other clients go only as room is needed.
constexpr std::size_t kRoomMade = 8;

}  // namespace

std::string Listen(tcp::acceptor& acceptor, const std::string& address) {
  unsigned short port = 0;
  if (!ParsePort(address, port)) return "listen tcp: address " + address + ": unknown port";
  error_code ec;
  std::string error;
  for (bool v6 : {true, false}) {
    tcp::endpoint endpoint(v6 ? tcp::v6() : tcp::v4(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) continue;
    if (v6) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    TuneForRequests(acceptor);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return "";
    error = "bind: " + ec.message();
    error_code ignored;
    acceptor.close(ignored);
    if (ec != asio::error::address_family_not_supported) break;
  }
  if (error.empty()) error = "socket: " + ec.message();
  return "listen tcp " + address + ": " + error;
}

#ifndef _WIN32

namespace {

// Why descriptor `fd` is no listening TCP socket; empty when it is one, with
// its family in `family`.
std::string NotListeningTcp(int fd, int& family) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int type = 0;
  int listening = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    return errno == ENOTSOCK ? "not a socket" : std::string(std::strerror(errno));
  }
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::strerror(errno);
  family = address.ss_family;
  if (family != AF_INET && family != AF_INET6) return "not an IP socket";
  if (type != SOCK_STREAM) return "not a stream socket";
#ifdef SO_PROTOCOL
  int protocol = 0;
  size = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol != IPPROTO_TCP) {
    return "not a TCP socket";
  }
#endif
  size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) {
    return "not listening";
  }
  return "";
}

}  // namespace

std::string TakeOver(tcp::acceptor& acceptor, const std::vector<HandedDescriptor>& handed) {
  std::string why;
  bool taken = false;
  for (const HandedDescriptor& d : handed) {
    int family = AF_UNSPEC;
    std::string reason = taken ? "" : NotListeningTcp(d.fd, family);
    if (!taken && reason.empty()) {
      error_code ec;
      acceptor.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), d.fd, ec);
      if (!ec) {
        taken = true;
        TuneForRequests(acceptor);
        continue;
      }
      reason = ec.message();
    }
    // Of no use here: the manager keeps its own copy.
    ::close(d.fd);
    if (taken) continue;
    why += (why.empty() ? "" : "; ") + std::to_string(d.fd);
    if (!d.name.empty()) why += " (" + d.name + ")";
    why += ": " + reason;
  }
  if (taken) return "";
  if (handed.empty()) return "listen: the service manager handed over no descriptor";
  return "listen: no descriptor the service manager handed over is a listening TCP socket: " + why;
}

#endif

std::string TakeOverOrListen(tcp::acceptor& acceptor, const std::string& address) {
  HandedDescriptors handed = TakeHandedDescriptors();
  if (!handed.handed) return Listen(acceptor, address);
#ifndef _WIN32
  if (handed.error.empty()) return TakeOver(acceptor, handed.descriptors);
  for (const HandedDescriptor& d : handed.descriptors) ::close(d.fd);
#endif
  return "listen: " + handed.error;
}

Listener::Listener(tcp::acceptor& acceptor, std::vector<Loop*> loops, Accepted accepted)
    : acceptor_(acceptor),
      loops_(std::move(loops)),
      handed_(loops_.size(), 0),
      accepted_(std::move(accepted)),
      pause_(loops_[0]->io()) {
  error_code ec;
  v6_ = acceptor_.local_endpoint(ec).protocol() == tcp::v6();
  // Accepting goes on until the queue is empty, which must say so rather
  // than wait.
  acceptor_.non_blocking(true, ec);
#ifdef __linux__
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptorLimit_ = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
  } else {
    descriptorLimit_ = 1 << 30;
  }
#endif
}

std::size_t LoopToFill(std::span<const std::uint64_t> serving) {
  std::size_t target = 0;
  for (std::size_t i = 0; i < serving.size(); ++i) {
    if (serving[i] < kLoopFill) return i;
    if (serving[i] < serving[target]) target = i;
  }
  return target;
}

std::size_t Listener::NextLoop() {
  serving_.resize(loops_.size());
  for (std::size_t i = 0; i < loops_.size(); ++i) serving_[i] = handed_[i] - loops_[i]->ConnectionsEnded();
  const std::size_t target = LoopToFill(serving_);
  ++handed_[target];
  return target;
}

void Listener::Fail(const error_code& ec) {
  failure_ = "accept: " + ec.message();
  for (Loop* loop : loops_) loop->io().stop();
}

void Listener::Pass(const error_code& ec) {
  if (ec == asio::error::no_descriptors || ec.value() == ENFILE) MakeRoom();
  PauseThenAccept();
}

#ifdef __linux__

namespace {

// Descriptors left below the limit for a loop to count as having plenty:
// enough for a burst's connections and the files they ask for.
constexpr int kPlentyOfDescriptors = 256;
// Connections taken in one go, with descriptors to spare.
constexpr std::size_t kAcceptsAtOnce = 64;

// Errors Linux's accept passes on from a connection that failed on its way
// in; the listener itself is fine.
bool IsNewConnectionsError(int error) {
  switch (error) {
    case ENETDOWN: case EPROTO: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Listener::Accept() {
  if (!acceptor_.is_open()) return;  // stopped while a pause ran out
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
    if (ec == asio::error::operation_aborted) return;  // stopped
    if (ec) return Fail(ec);
    AcceptWaiting();
  });
}

// Near the descriptor limit, one connection at a time, each after the work
// already queued on the first loop: the connection just handed over is
// served (its request read and answered) before another is accepted, which
// could take the descriptor its file needs. With descriptors to spare, all
// that wait are taken in one go, a few dozen at most, and served together,
// with one log write and one round of sends (or one submission to the ring)
// for all of them. The system hands a connection over once its request has
// come (Listen), so each wake finds a batch of requests ready to read.
//
// The ring path accepts this way too: accepts queued in the ring would take
// the connections in smaller batches than one wake of the loop finds
// waiting, and each batch costs its turn of the loop.
void Listener::AcceptWaiting() {
  for (std::size_t taken = 1;; ++taken) {
    if (!acceptor_.is_open()) return;  // stopped meanwhile
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      backoff_ = std::chrono::milliseconds(0);
      // The lowest free descriptor is the one given: its number tells how
      // full the table is.
      const bool roomy = fd + kPlentyOfDescriptors < descriptorLimit_;
      accepted_(NextLoop(), AcceptedSocket(fd, v6_));
      if (roomy && taken < kAcceptsAtOnce) continue;
      return asio::post(loops_[0]->io(), [this] { AcceptWaiting(); });
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return Accept();
    // Gone before it was taken, a signal, or a network error Linux reports for
    // the new connection rather than the listener: the next one is tried.
    if (error == EINTR || error == ECONNABORTED || IsNewConnectionsError(error)) {
      return asio::post(loops_[0]->io(), [this] { AcceptWaiting(); });
    }
    const error_code ec(error, boost::system::system_category());
    if (IsPassing(ec)) return Pass(ec);
    return Fail(ec);
  }
}

#else

void Listener::Accept() {
  if (!acceptor_.is_open()) return;  // stopped while a pause ran out
  const std::size_t target = NextLoop();
  acceptor_.async_accept(loops_[target]->io(), [this, target](error_code ec, tcp::socket socket) {
    if (!ec) {
      backoff_ = std::chrono::milliseconds(0);
      accepted_(target, std::move(socket));
      return Accept();
    }
    if (ec == asio::error::operation_aborted) return;  // stopped
    if (IsPassing(ec)) return Pass(ec);
    Fail(ec);
  });
}

#endif

void Listener::Stop() {
  error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
}

// Out of descriptors: every loop ends a few of its connections that wait for
// nothing in particular, so that a flood of idle connections cannot turn new
// clients away.
void Listener::MakeRoom() {
  for (Loop* loop : loops_) {
    asio::post(loop->io(), [loop] { loop->MakeRoom(kRoomMade); });
  }
}

// Waits 5 ms, doubling up to one second while the error lasts, so a full
// descriptor table does not spin a core.
void Listener::PauseThenAccept() {
  backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
  pause_.expires_after(backoff_);
  pause_.async_wait([this](error_code ec) {
    if (!ec) Accept();
  });
}

}  // namespace platform::net
