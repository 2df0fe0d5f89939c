// Serving on a socket a service manager handed over: which of the handed
// descriptors is taken, what becomes of the others, and that the socket
// stays the manager's, listening, once the process lets go of it.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/net/listener.h"

namespace platform::net {
namespace {

using boost::asio::ip::tcp;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// A TCP socket on the loopback address, listening or not, and its port.
int TcpSocket(int family, bool listening, unsigned short& port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    length = sizeof a6;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(address);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof a4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return -1;
  if (listening && ::listen(fd, 16) != 0) return -1;
  length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                  : reinterpret_cast<sockaddr_in&>(address).sin_port);
  return fd;
}

int ListeningUnixSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "quillet-take-over-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: nothing to unlink
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

bool Connects(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The descriptors a manager might hand over, in order: none of the first four
// is a listening TCP socket; the fifth and sixth are.
struct Handed {
  Handed() {
    unsigned short unused = 0;
    udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    int pipe[2];
    if (::pipe(pipe) == 0) {
      notSocket = pipe[0];
      ::close(pipe[1]);
    }
    unixListening = ListeningUnixSocket();
    tcpNotListening = TcpSocket(AF_INET, false, unused);
    first = TcpSocket(AF_INET, true, firstPort);
    second = TcpSocket(AF_INET, true, unused);
  }
  std::vector<HandedDescriptor> All() const {
    return {{udp, "dns"}, {notSocket, ""}, {unixListening, "control"}, {tcpNotListening, ""}, {first, "web"},
            {second, "web"}};
  }
  bool Made() const {
    for (const HandedDescriptor& d : All()) {
      if (d.fd < 0) return false;
    }
    return true;
  }
  int udp = -1, notSocket = -1, unixListening = -1, tcpNotListening = -1, first = -1, second = -1;
  unsigned short firstPort = 0;
};

TEST(TakeOver, ServesOnTheFirstListeningTcpSocketAndLetsGoOfTheRest) {
  Handed handed;
  ASSERT_TRUE(handed.Made());
  // The manager's own copy of the socket, which outlives the process's.
  const int managers = ::dup(handed.first);
  boost::asio::io_context io;
  tcp::acceptor acceptor(io);
  ASSERT_EQ(TakeOver(acceptor, handed.All()), "");
  EXPECT_EQ(acceptor.native_handle(), handed.first);
  EXPECT_EQ(acceptor.local_endpoint().port(), handed.firstPort);
  EXPECT_EQ(acceptor.local_endpoint().protocol(), tcp::v4());
  for (int fd : {handed.udp, handed.notSocket, handed.unixListening, handed.tcpNotListening, handed.second}) {
    EXPECT_FALSE(IsOpen(fd)) << "descriptor " << fd << " is still held";
  }
  // Responses leave at once on every connection it accepts.
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
  EXPECT_EQ(noDelay, 1);

  // The process lets go (a stop): the socket still listens, and a client
  // that comes now waits in its queue for whoever accepts next.
  acceptor.close();
  int listening = 0;
  size = sizeof listening;
  ASSERT_EQ(::getsockopt(managers, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
  EXPECT_EQ(listening, 1);
  EXPECT_TRUE(Connects(handed.firstPort));
  const int accepted = ::accept(managers, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  ::close(accepted);
  ::close(managers);
}

TEST(TakeOver, TakesAnIpv6SocketAsIpv6) {
  unsigned short port = 0;
  const int fd = TcpSocket(AF_INET6, true, port);
  if (fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  boost::asio::io_context io;
  tcp::acceptor acceptor(io);
  ASSERT_EQ(TakeOver(acceptor, {{fd, ""}}), "");
  EXPECT_EQ(acceptor.local_endpoint().protocol(), tcp::v6());
  EXPECT_EQ(acceptor.local_endpoint().port(), port);
}

TEST(TakeOver, NoListeningTcpSocketIsAnErrorThatNamesWhatEachOneIs) {
  Handed handed;
  ASSERT_TRUE(handed.Made());
  ::close(handed.first);
  ::close(handed.second);
  std::vector<HandedDescriptor> some = handed.All();
  some.resize(4);
  boost::asio::io_context io;
  tcp::acceptor acceptor(io);
  const std::string error = TakeOver(acceptor, some);
  EXPECT_FALSE(acceptor.is_open());
  for (const char* said : {"(dns): not a stream socket", ": not a socket", "(control): not an IP socket",
                           ": not listening"}) {
    EXPECT_NE(error.find(said), std::string::npos) << "[" << said << "] not in: " << error;
  }
  for (const HandedDescriptor& d : some) EXPECT_FALSE(IsOpen(d.fd)) << "descriptor " << d.fd;
  EXPECT_NE(TakeOver(acceptor, {}), "");
}

}  // namespace
}  // namespace platform::net

#endif
