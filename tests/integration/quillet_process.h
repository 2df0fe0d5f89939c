// Test support: runs the real quillet binary on a free loopback port with a
// fixture folder, and talks raw HTTP/1.1 to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace quillet::testing {

struct RunResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs quillet with `args` in folder `cwd` until it ends (bounded by `limit`;
// a run that outlasts it is killed and reported with exit status -1).
RunResult RunQuillet(const std::vector<std::string>& args, const std::string& cwd,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// The CPUs a started server may run on. Quillet starts one event loop per
// CPU it may use, so kOne puts every connection on the same loop, where one
// connection's pending work can meet another's.
enum class Cpus { kAll, kOne };

// How a server is started, besides its port and root.
struct ServerOptions {
  std::vector<std::string> args;  // after "-port <port> -path <root>"
  // Set for the server alone, over what the tests' own environment holds.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string cwd;  // the folder it starts in; the root's own when empty
  Cpus cpus = Cpus::kAll;
};

// A quillet serving in the background until destroyed. Its standard error
// is read as it comes, so a test waits for a log line by reading until the
// line is there.
class Server {
 public:
  // Starts quillet with "-port <free port> -path <root>" and `options`, and
  // waits until it has taken a connection and its start-up line has been
  // read. Where QUILLET_NO_IO_URING is set (for the tests or in `options`),
  // a server that holds an io_uring ring fails to start; where it is not and
  // the build has liburing, so does one that holds none.
  explicit Server(const std::string& root, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }
  // Standard error as read so far.
  std::string Log() const;
  // Whole log lines after the start-up line, as read so far, without their
  // date prefix.
  std::vector<std::string> RequestLogLines() const;
  // Reads standard error until it holds at least `n` request lines; gives
  // the lines then (fewer, when the server ended or a generous deadline
  // passed first).
  std::vector<std::string> AwaitLogLines(std::size_t n) const;
  // The request lines that `requests` leave. Each request's lines are
  // written before its answer leaves, in the order the requests came: so
  // they are the lines between those of two requests for missing paths, one
  // answered before `requests` and one after them. A test that sends its
  // requests one after another, reading each answer, thus learns both what
  // they logged and that nothing more followed.
  std::vector<std::string> LinesLoggedBy(const std::function<void()>& requests);
  bool Running() const;
  // Sends `signal` to the server.
  void Signal(int signal) const;
  // Waits up to `limit` for the server to end: its exit status, or -1 when
  // it is still running (or ended by a signal).
  int AwaitExit(std::chrono::milliseconds limit);

 private:
  struct ErrorOutput;
  // Ends the process and the reading of its output.
  void Stop();
  // A request for a path that does not exist, and the line it logs.
  std::string Mark();

  int pid_ = -1;
  int port_ = 0;
  std::string root_;  // as the start-up line names it
  int marks_ = 0;
  std::shared_ptr<ErrorOutput> err_;
  std::thread reader_;
};

struct Response {
  bool ok = false;  // a whole response was read
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool Has(const std::string& name) const;
  std::string Get(const std::string& name) const;  // "" when absent
};

// One connection to the server on 127.0.0.1 (or ::1); a `receiveBuffer`
// size in bytes makes the server's writes fill the connection sooner.
class Client {
 public:
  explicit Client(int port, bool v6 = false, int receiveBuffer = 0);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes);
  // Reads one response; `head` tells that it answers a HEAD request (no body).
  Response Read(bool head = false);
  // True when the server closed the connection (reads end with no data).
  bool ClosedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(2));
  // The next `n` bytes as they come, unparsed; fewer when the server closes
  // or nothing arrives for `wait`.
  std::string ReadBytes(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Everything until the server closes; `closed` tells whether it did
  // before `limit` passed.
  std::string ReadUntilClosed(std::chrono::milliseconds limit, bool* closed);
  // Waits, without reading, until the server's end of this connection
  // holds so much of its send buffer that whatever more the server has to
  // send waits for this client to read: the kernel will not wake a writer
  // before. Gives "" once that holds, else what was last seen when `bound`
  // passed. (Linux: the kernel's socket diagnostics show the server's
  // socket.)
  std::string AwaitServerBlocked(std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  // Waits until the server has accepted this connection: the system hands
  // it over once the client has sent something, or has kept silent for a
  // second. Gives "" once it has, else what was last seen when `bound`
  // passed. (Linux: from the kernel's socket diagnostics.)
  std::string AwaitServerTook(std::chrono::milliseconds bound) const;

 private:
  bool Fill(std::chrono::milliseconds wait);
  int fd_ = -1;
  std::string buffered_;
};

// Sends one request on a fresh connection and reads its response.
Response Fetch(int port, const std::string& method, const std::string& target,
               const std::vector<std::string>& headers = {});

// A suite whose tests share one server, started on a fixture site before the
// first test and ended after the last. `Suite` derives from it and may say,
// publicly, what its site holds and how its server starts:
//   static void MakeSite(const TempFolder& site);
//   static ServerOptions Options();
template <typename Suite>
class ServerSuite : public ::testing::Test {
 public:
  static void MakeSite(const TempFolder&) {}
  static ServerOptions Options() { return {}; }

  // A server that does not start fails each test: a failure here would
  // only have them skipped.
  static void SetUpTestSuite() {
    site_ = std::make_unique<TempFolder>();
    Suite::MakeSite(*site_);
    try {
      server_ = std::make_unique<Server>(site_->path(), Suite::Options());
    } catch (const std::exception& e) {
      startFailure_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    server_.reset();
    site_.reset();
  }

 protected:
  void SetUp() override { ASSERT_TRUE(server_) << "the suite's server did not start: " << startFailure_; }

  static const TempFolder& Site() { return *site_; }
  static Server& TheServer() { return *server_; }
  static int Port() { return server_->port(); }

 private:
  inline static std::unique_ptr<TempFolder> site_;
  inline static std::unique_ptr<Server> server_;
  inline static std::string startFailure_;
};

}  // namespace quillet::testing
