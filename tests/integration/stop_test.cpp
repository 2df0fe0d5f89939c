// Stopping the server as a service manager or a user at the console does:
// SIGTERM or SIGINT lets the responses under way finish, closes the clients
// that wait for nothing, refuses new ones, and ends with the terminate line
// and status 0; a second SIGINT ends at once; and no stop request, however
// late, ends the process before that line.
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kLarge = 24 << 20;

std::string LargeContent() {
  std::string s(kLarge, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return s;
}

const std::string kGetLarge = "GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n";

std::string LastLine(const std::string& log) {
  std::string text = log;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Whether a connection to the port is refused within `limit`.
bool Refused(int port, milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    Client probe(port);
    if (!probe.connected()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST(Stop, ResponsesUnderWayFinishWaitingClientsAreClosedAndNewOnesRefused) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    TempFolder site;
    const std::string large = LargeContent();
    site.Write("large.bin", large);
    site.Write("small.txt", "small");
    // One loop: the half head below has been read once a later request on
    // another connection is answered.
    ServerOptions one;
    one.cpus = Cpus::kOne;
    Server server(site.path(), one);

    // Downloads under way: each has its head and some of its body, and the
    // rest waits in the server because the client reads slowly.
    std::vector<std::unique_ptr<Client>> downloads;
    std::vector<std::string> received;
    for (int i = 0; i < 4; ++i) {
      downloads.push_back(std::make_unique<Client>(server.port(), false, 64 * 1024));
      downloads.back()->Send(kGetLarge);
      received.push_back(downloads.back()->ReadBytes(1000));
      ASSERT_FALSE(received.back().empty());
    }
    // Kept-alive clients waiting for nothing, and one in the middle of a head.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
      idle.push_back(std::make_unique<Client>(server.port()));
      idle.back()->Send("GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_EQ(idle.back()->Read().body, "small");
    }
    Client halfway(server.port());
    halfway.Send("GET /small.txt HTTP/1.1\r\nHo");
    Fetch(server.port(), "GET", "/small.txt");  // the half head has been read

    server.Signal(signal);
    for (auto& c : idle) EXPECT_TRUE(c->ClosedByPeer(seconds(2))) << "an idle client is let go";
    EXPECT_TRUE(Refused(server.port(), seconds(2))) << "new connections are refused";

    // The request under way is answered, and is the connection's last.
    halfway.Send("st: x\r\n\r\n");
    Response last = halfway.Read();
    EXPECT_EQ(last.body, "small");
    EXPECT_EQ(last.Get("Connection"), "close");
    EXPECT_TRUE(halfway.ClosedByPeer());

    for (std::size_t i = 0; i < downloads.size(); ++i) {
      bool closed = false;
      const std::string all = received[i] + downloads[i]->ReadUntilClosed(seconds(10), &closed);
      EXPECT_TRUE(closed);
      const std::size_t head = all.find("\r\n\r\n") + 4;
      EXPECT_EQ(all.size() - head, kLarge);
      EXPECT_TRUE(all.compare(head, std::string::npos, large) == 0) << "the download ends whole";
    }
    EXPECT_EQ(server.AwaitExit(seconds(5)), 0);
    EXPECT_EQ(LastLine(server.Log()).substr(20), "Tarn  Web Server terminates");
  }
}

TEST(Stop, ASecondInterruptEndsAtOnce) {
  TempFolder site;
  site.Write("large.bin", LargeContent());
  Server server(site.path());
  // A client that reads nothing keeps its response from ever finishing.
  Client stalled(server.port(), false, 4096);
  stalled.Send(kGetLarge);
  ASSERT_FALSE(stalled.ReadBytes(100).empty());

  server.Signal(SIGINT);
  EXPECT_EQ(server.AwaitExit(milliseconds(500)), -1) << "the response under way is waited for";
  server.Signal(SIGINT);
  EXPECT_EQ(server.AwaitExit(seconds(2)), 0);
  EXPECT_EQ(LastLine(server.Log()).substr(20), "Tarn  Web Server terminates");
}

// A service manager that grows impatient sends SIGTERM again and again: each
// one, up to the process's very end (after the last loop has ended, while the
// terminate line is written), is a request the server hears, never a signal
// that ends the process in its place.
TEST(Stop, RequestsUntilTheProcessEndsAreHeardAndItStillEndsWithItsLastLine) {
  TempFolder site;
  site.Write("small.txt", "small");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Server server(site.path());
    // Answered: the server serves, and so hears stop requests.
    ASSERT_EQ(Fetch(server.port(), "GET", "/small.txt").body, "small");
    siginfo_t ended{};
    int requests = 0;
    do {
      server.Signal(SIGTERM);
      ++requests;
      ended.si_pid = 0;
      // Whether it has ended, leaving it for AwaitExit to reap.
    } while (::waitid(P_PID, static_cast<id_t>(server.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == 0);
    EXPECT_EQ(ended.si_code, CLD_EXITED) << "ended by signal " << ended.si_status << " after " << requests
                                         << " requests";
    EXPECT_EQ(server.AwaitExit(seconds(5)), 0);
    EXPECT_EQ(LastLine(server.Log()).substr(20), "Tarn  Web Server terminates");
  }
}

}  // namespace
}  // namespace quillet::testing
