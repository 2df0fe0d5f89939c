#include "quillet_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

#ifndef QUILLET_BUILD_HAS_IO_URING
#error "tests/CMakeLists.txt tells whether the build has liburing (QUILLET_BUILD_HAS_IO_URING)"
#endif

namespace quillet::testing {

namespace {

std::string Binary() {
  const char* b = std::getenv("QUILLET_BINARY");
  if (b == nullptr || *b == '\0') throw std::runtime_error("QUILLET_BINARY is not set");
  return fs::absolute(b).string();  // the child changes its folder before it starts
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The first CPU this process may run on, alone: a child kept to it stays
// within whatever set the tests themselves were given.
cpu_set_t FirstAllowedCpu() {
  cpu_set_t allowed, one;
  CPU_ZERO(&one);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    throw std::runtime_error("sched_getaffinity failed");
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}

// This process's environment with `changes` laid over it, as "NAME=VALUE".
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [n, v] : changes) changed = changed || n == name;
    if (!changed) all.push_back(entry);
  }
  for (const auto& [n, v] : changes) all.push_back(n + "=" + v);
  return all;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the binary with `out` and `err` as its standard output and error;
// returns the pid.
int Spawn(const std::vector<std::string>& args, const std::string& cwd, int out, int err,
          Cpus cpus = Cpus::kAll,
          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  std::vector<std::string> all{Binary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> env = EnvironmentWith(environment);
  // Everything the child needs is made before it exists: between fork and
  // exec it may only make calls that are safe in a copy of a process with
  // other threads.
  std::vector<char*> argv = Pointers(all);
  std::vector<char*> envp = Pointers(env);
  const bool pin = cpus == Cpus::kOne;
  const cpu_set_t one = pin ? FirstAllowedCpu() : cpu_set_t{};
  pid_t pid = ::fork();
  if (pid == 0) {
    // A child that cannot be pinned would run as many loops as it likes and
    // pass tests that need one; it had better not start at all.
    if (pin && ::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The server's end of a TCP connection as the kernel's socket diagnostics
// show it: its send buffer and how much of it is taken, and the inode of the
// socket's file, which is 0 until the server has accepted the connection.
struct ServerEnd {
  bool found = false;
  std::uint32_t size = 0;
  std::uint32_t queued = 0;
  std::uint32_t inode = 0;
};

constexpr std::size_t Aligned(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// An address as the socket diagnostics name it: port and address in
// network order, an IPv4 address in the first word.
struct DiagAddress {
  std::uint16_t port = 0;
  std::uint32_t words[4] = {};
};

DiagAddress DiagAddressOf(const sockaddr_storage& a, bool mapped) {
  DiagAddress d;
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    d.port = v6.sin6_port;
    std::memcpy(d.words, &v6.sin6_addr, sizeof d.words);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    d.port = v4.sin_port;
    if (mapped) {  // ::ffff:a.b.c.d, as a socket of both families sees an IPv4 peer
      d.words[2] = htonl(0xffff);
      d.words[3] = v4.sin_addr.s_addr;
    } else {
      d.words[0] = v4.sin_addr.s_addr;
    }
  }
  return d;
}

// The TCP socket of `family` bound to `local` and connected to `remote`, as
// the kernel's socket diagnostics report it; `error` says why there is no
// answer.
ServerEnd SocketOf(int family, const DiagAddress& local, const DiagAddress& remote, std::string* error) {
  ServerEnd found;
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) {
    *error = std::string("no socket diagnostics: ") + std::strerror(errno);
    return found;
  }
  struct {
    nlmsghdr head;
    inet_diag_req_v2 ask;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.ask.sdiag_family = static_cast<std::uint8_t>(family);
  request.ask.sdiag_protocol = IPPROTO_TCP;
  request.ask.idiag_ext = 1u << (INET_DIAG_SKMEMINFO - 1);
  request.ask.id.idiag_sport = local.port;
  request.ask.id.idiag_dport = remote.port;
  std::memcpy(request.ask.id.idiag_src, local.words, sizeof local.words);
  std::memcpy(request.ask.id.idiag_dst, remote.words, sizeof remote.words);
  request.ask.id.idiag_cookie[0] = request.ask.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The answer is read whole into bytes and copied out of them field by
  // field, where the fields lie.
  std::vector<char> buffer(1 << 14);
  ssize_t n = -1;
  if (::send(nl, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
    n = ::recv(nl, buffer.data(), buffer.size(), 0);
  }
  if (n < 0) *error = std::string("asking the socket diagnostics failed: ") + std::strerror(errno);
  ::close(nl);
  nlmsghdr head;
  if (n < static_cast<ssize_t>(sizeof head)) return found;
  std::memcpy(&head, buffer.data(), sizeof head);
  // An error (the socket is not there) or a cut answer tells nothing.
  if (head.nlmsg_type != SOCK_DIAG_BY_FAMILY || head.nlmsg_len > static_cast<std::size_t>(n)) return found;
  const std::size_t body = Aligned(sizeof head);
  if (head.nlmsg_len < body + sizeof(inet_diag_msg)) return found;
  inet_diag_msg socket;
  std::memcpy(&socket, buffer.data() + body, sizeof socket);
  found.inode = socket.idiag_inode;
  for (std::size_t at = body + Aligned(sizeof(inet_diag_msg)); at + sizeof(rtattr) <= head.nlmsg_len;) {
    rtattr attribute;
    std::memcpy(&attribute, buffer.data() + at, sizeof attribute);
    if (attribute.rta_len < sizeof attribute) break;
    if (attribute.rta_type == INET_DIAG_SKMEMINFO &&
        attribute.rta_len >= Aligned(sizeof attribute) + SK_MEMINFO_VARS * sizeof(std::uint32_t)) {
      std::uint32_t memory[SK_MEMINFO_VARS];
      std::memcpy(memory, buffer.data() + at + Aligned(sizeof attribute), sizeof memory);
      found.found = true;
      found.size = memory[SK_MEMINFO_SNDBUF];
      found.queued = memory[SK_MEMINFO_WMEM_QUEUED];
    }
    at += Aligned(attribute.rta_len);
  }
  return found;
}

// How many io_uring instances process `pid` holds: one for each event loop
// that took a ring.
int RingsOf(int pid) {
  int rings = 0;
  std::error_code error;
  const fs::directory_iterator end;
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error); !error && fd != end;
       fd.increment(error)) {
    std::error_code gone;  // closed meanwhile
    const fs::path target = fs::read_symlink(fd->path(), gone);
    if (!gone && target.string().find("io_uring") != std::string::npos) ++rings;
  }
  return rings;
}

constexpr const char* kPlainIo = "QUILLET_NO_IO_URING";

// Whether a server started with `environment` over the tests' own is told
// to go without a ring.
bool PlainIoAsked(const std::vector<std::pair<std::string, std::string>>& environment) {
  const char* inherited = std::getenv(kPlainIo);
  std::string value = inherited == nullptr ? "" : inherited;
  for (const auto& [name, v] : environment) {
    if (name == kPlainIo) value = v;
  }
  return !value.empty();
}

// What is wrong with the I/O path of a server whose every loop is ready, or
// "": a ring where plain system calls were asked for, or none where the
// build has liburing and the ring was not turned off (a host without
// io_uring would otherwise test the plain path twice).
std::string WrongIoPath(int pid, bool plainAsked) {
  const int rings = RingsOf(pid);
  if (plainAsked && rings > 0) {
    return "the server holds " + std::to_string(rings) + " io_uring ring(s), though " + kPlainIo + " is set";
  }
  if (!plainAsked && QUILLET_BUILD_HAS_IO_URING && rings == 0) {
    return std::string("the server runs without an io_uring ring, though the build has liburing and ") +
           kPlainIo + " is not set: the io_uring path went untested (is io_uring disabled on this host? " +
           "see /proc/sys/kernel/io_uring_disabled)";
  }
  return "";
}

std::string StripPrefix(const std::string& line) {
  // "YYYY/MM/DD HH:MM:SS " is 20 bytes.
  return line.size() >= 20 ? line.substr(20) : line;
}

}  // namespace

RunResult RunQuillet(const std::vector<std::string>& args, const std::string& cwd,
                     std::chrono::milliseconds limit) {
  TempFolder scratch;
  std::string out = scratch.path() + "/out", err = scratch.path() + "/err";
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int pid = Spawn(args, cwd, outFd, errFd);
  ::close(outFd);
  ::close(errFd);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// Standard error as the reader has it: all of it, and its whole lines.
struct Server::ErrorOutput {
  std::mutex lock;
  std::condition_variable grew;
  std::string text;
  std::vector<std::string> lines;  // without their date prefix
  std::size_t cut = 0;             // where the next line in `text` starts
  bool ended = false;              // the server's end of the pipe closed

  // Waits until `done` holds for the lines read (or the output ends, or a
  // deadline that only a broken server reaches).
  template <typename Done>
  void Await(Done done) {
    std::unique_lock<std::mutex> held(lock);
    grew.wait_for(held, std::chrono::seconds(30), [&] { return ended || done(lines); });
  }
};

Server::Server(const std::string& root, ServerOptions options) : err_(std::make_shared<ErrorOutput>()) {
  port_ = FreePort();
  std::vector<std::string> args{"-port", std::to_string(port_), "-path", root};
  args.insert(args.end(), options.args.begin(), options.args.end());
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = Spawn(args, options.cwd.empty() ? root : options.cwd, nowhere, pipe[1], options.cpus,
               options.environment);
  ::close(nowhere);
  // Only the server may hold the writing end: the reader sees the output end
  // when the server does.
  ::close(pipe[1]);
  reader_ = std::thread([fd = pipe[0], out = err_] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> held(out->lock);
      if (n <= 0) {
        out->ended = true;
        out->grew.notify_all();
        break;
      }
      out->text.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = out->text.find('\n', out->cut)) != std::string::npos; out->cut = end + 1) {
        out->lines.push_back(StripPrefix(out->text.substr(out->cut, end - out->cut)));
      }
      out->grew.notify_all();
    }
    ::close(fd);
  });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool answers = false;
  while (!answers && std::chrono::steady_clock::now() < deadline) {
    Client probe(port_);
    answers = probe.connected();
    if (answers || !Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The start-up line is written before the port is opened.
  err_->Await([](const std::vector<std::string>& lines) { return !lines.empty(); });
  const std::string startup = Log();
  const std::string named = " and root path ";
  const std::size_t at = startup.find(named);
  const std::size_t end = startup.find('\n');
  if (!answers || at == std::string::npos || end == std::string::npos || end < at) {
    Stop();
    throw std::runtime_error("quillet did not start listening: " + Log());
  }
  root_ = startup.substr(at + named.size(), end - at - named.size());

  // The listener takes connections only once every loop is ready, each with
  // its ring or without one: a connection taken shows the I/O path for good.
  // The system hands a connection over once its client has sent something;
  // an unfinished request line that ends with the connection leaves no log
  // line.
  std::string wrong;
  {
    Client probe(port_);
    probe.Send("G");
    wrong = probe.AwaitServerTook(std::chrono::seconds(10));
    if (!wrong.empty()) wrong = "quillet took no connection: " + wrong;
  }
  if (wrong.empty()) wrong = WrongIoPath(pid_, PlainIoAsked(options.environment));
  if (!wrong.empty()) {
    Stop();
    throw std::runtime_error(wrong + "\n" + Log());
  }
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

void Server::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

int Server::AwaitExit(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (reader_.joinable()) reader_.join();  // the rest of its output
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= until) return -1;
    // A child's end has no event to wait on here but this.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool Server::Running() const {
  int status;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

std::string Server::Log() const {
  std::lock_guard<std::mutex> held(err_->lock);
  return err_->text;
}

std::vector<std::string> Server::RequestLogLines() const {
  std::lock_guard<std::mutex> held(err_->lock);
  // The first is the start-up line.
  if (err_->lines.empty()) return {};
  return std::vector<std::string>(err_->lines.begin() + 1, err_->lines.end());
}

std::vector<std::string> Server::AwaitLogLines(std::size_t n) const {
  err_->Await([n](const std::vector<std::string>& lines) { return lines.size() >= n + 1; });
  return RequestLogLines();
}

std::string Server::Mark() {
  const std::string name = "/.log-mark-" + std::to_string(++marks_);
  const Response r = Fetch(port_, "GET", name);
  if (!r.ok) ADD_FAILURE() << "no answer to " << name;
  std::string folder = root_;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return "Tarn file " + folder + name + " does not exist";
}

std::vector<std::string> Server::LinesLoggedBy(const std::function<void()>& requests) {
  // Where a line stands among all the lines read, once it has been read.
  auto await = [this](const std::string& line) {
    std::size_t at = std::string::npos;
    err_->Await([&](const std::vector<std::string>& lines) {
      for (std::size_t i = lines.size(); i > 0; --i) {
        if (lines[i - 1] == line) {
          at = i - 1;
          return true;
        }
      }
      return false;
    });
    if (at == std::string::npos) ADD_FAILURE() << "never logged: " << line << "\nthe log:\n" << Log();
    return at;
  };
  const std::size_t before = await(Mark());
  requests();
  const std::size_t after = await(Mark());
  std::lock_guard<std::mutex> held(err_->lock);
  if (before == std::string::npos || after == std::string::npos || after < before) return {};
  return std::vector<std::string>(err_->lines.begin() + static_cast<long>(before) + 1,
                                  err_->lines.begin() + static_cast<long>(after));
}

bool Response::Has(const std::string& name) const {
  for (auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string Response::Get(const std::string& name) const {
  for (auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

Client::Client(int port, bool v6, int receiveBuffer) {
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::Send(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

bool Client::Fill(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffered_.append(buf, static_cast<std::size_t>(n));
  return true;
}

Response Client::Read(bool head) {
  Response r;
  const auto wait = std::chrono::seconds(5);
  std::size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(wait)) return r;
  }
  std::istringstream in(buffered_.substr(0, end));
  buffered_.erase(0, end + 4);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r.statusLine = line;
  if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  bool noBody = head || r.status == 304 || r.status == 204 || (r.status >= 100 && r.status < 200);
  if (!noBody && r.Has("Content-Length")) {
    std::size_t want = std::stoull(r.Get("Content-Length"));
    while (buffered_.size() < want) {
      if (!Fill(wait)) return r;
    }
    r.body = buffered_.substr(0, want);
    buffered_.erase(0, want);
  } else if (!noBody) {
    while (Fill(wait)) {
    }
    r.body = std::move(buffered_);
    buffered_.clear();
  }
  r.ok = true;
  return r;
}

bool Client::ClosedByPeer(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

std::string Client::ReadBytes(std::size_t n, std::chrono::milliseconds wait) {
  while (buffered_.size() < n && Fill(wait)) {
  }
  std::string out = buffered_.substr(0, n);
  buffered_.erase(0, out.size());
  return out;
}

std::string Client::ReadUntilClosed(std::chrono::milliseconds limit, bool* closed) {
  std::string out = std::move(buffered_);
  buffered_.clear();
  *closed = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // A reset ends the connection as surely as a close does.
      *closed = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

namespace {

// The server's end of the connection whose client end is `client`: bound
// to the client's peer address, connected to the client's; of the client's
// family, or of both families when the client is IPv4. `error` says why it
// was not found.
ServerEnd ServerEndOf(int client, std::string* error) {
  sockaddr_storage mine{}, theirs{};
  socklen_t mineLength = sizeof mine, theirsLength = sizeof theirs;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
      ::getpeername(client, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0) {
    *error = "the connection has no ends";
    return {};
  }
  ServerEnd server = SocketOf(mine.ss_family, DiagAddressOf(theirs, false), DiagAddressOf(mine, false), error);
  if (!server.found && mine.ss_family == AF_INET) {
    server = SocketOf(AF_INET6, DiagAddressOf(theirs, true), DiagAddressOf(mine, true), error);
  }
  if (!server.found && error->empty()) *error = "the server's end of the connection is not among the sockets";
  return server;
}

}  // namespace

std::string Client::AwaitServerBlocked(std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::string error;
    const ServerEnd server = ServerEndOf(fd_, &error);
    if (!server.found) return error;
    // A writer that found the buffer full is woken only once a third of it
    // is free again, and one that has not yet found it full fills the rest
    // at once: from here on the server's writes wait for this client.
    if (server.size - std::min(server.size, server.queued) < server.queued / 2) return "";
    if (std::chrono::steady_clock::now() > deadline) {
      return "the server's end holds " + std::to_string(server.queued) + " bytes of a send buffer of " +
             std::to_string(server.size);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Client::AwaitServerTook(std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Until the system hands it over, the server's end is a connection
    // half made (no socket of its own to report) or one in the listener's
    // queue (a socket no file holds yet).
    std::string error;
    const ServerEnd server = ServerEndOf(fd_, &error);
    if (server.found && server.inode != 0) return "";
    if (std::chrono::steady_clock::now() > deadline) {
      return server.found ? "the connection still waits in the listener's queue" : error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Response Fetch(int port, const std::string& method, const std::string& target,
               const std::vector<std::string>& headers) {
  Client c(port);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
  for (auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  c.Send(req);
  return c.Read(method == "HEAD");
}

}  // namespace quillet::testing
