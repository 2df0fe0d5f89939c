// The program as a user starts it: help and version, the root folder it
// resolves, and what it does when it cannot listen.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <regex>

#include "quillet_process.h"

namespace quillet::testing {
namespace {

// Starts the real binary with various arguments and checks what it prints and how it ends. Apart
// from the last test, each run goes through RunQuillet, which waits for the program to exit and
// hands back its exit status and both outputs. Help and version text is expected on standard
// output and log lines on standard error, where LogLines takes off their time stamps. The last
// test keeps a Server running and fetches a file from it. The help text here is expected both for
// -h and after a failed listen, byte for byte.
const std::string kHelp =
    "\nQuillet Version 1.0.1\n"
    "\n\t-h\t\tshow help and version info\n"
    "\t-version\tshow program version info\n"
    "\nusage:\n"
    "\n\t-port <port default is 80> -path <root path, default is current folder>\n"
    "\n\texample:\n"
    "\n\tquillet -port 80 -path .\n";

// Log lines without their "YYYY/MM/DD HH:MM:SS " prefix, which is checked too.
std::vector<std::string> LogLines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // A last line without a newline still counts; start then becomes err.size() + 1 and the loop
    // ends.
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    // The prefix is 10 + 1 + 8 + 1 = 20 bytes. A shorter line is kept whole, since substr(20)
    // would throw on it; the check above has already reported it.
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    start = end + 1;
  }
  return lines;
}

TEST(Program, HelpAndVersion) {
  TempFolder cwd;
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"-h"}, true},
      {{"-h", "-version"}, true},
      {{"-version", "-h"}, true},
      {{"-port", "8080", "-h"}, true},
      {{"-version"}, false},
      {{"-version", "-port", "8080"}, false},
  };
  for (const auto& c : cases) {
    // A run that began to serve instead of exiting would be killed at the 10-second limit and give
    // exit status -1.
    RunResult r = RunQuillet(c.args, cwd.path());
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exitStatus, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    if (c.help) {
      EXPECT_EQ(r.out, kHelp) << shown;
    } else {
      // regex_match has to take in the whole output. The build text may vary, so any non-empty
      // text on that line will do.
      EXPECT_TRUE(std::regex_match(r.out, std::regex("\nQuillet Version 1\\.0\\.1, build [^\n]+\n")))
          << shown << ": " << r.out;
    }
  }
}

TEST(Program, PortWithoutValueFailsToListenAndExitsZero) {
  TempFolder cwd;
  RunResult r = RunQuillet({"-port"}, cwd.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kHelp);
  auto lines = LogLines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  // The flag's own text stands as the port, and the root falls back to the current folder.
  EXPECT_EQ(lines[0], "Tarn Web Server is starting up on port -port and root path " + cwd.path());
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], "Tarn  Web Server terminates");
}

TEST(Program, PortInUseFailsToListenAndExitsZero) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // With IPV6_V6ONLY off the socket takes the port for IPv4 as well as IPv6.
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // The zeroed port lets the kernel pick a free one, which getsockname reads back. The socket
  // stays open until the run is over, or the port would be free again.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin6_port));

  TempFolder cwd;
  RunResult r = RunQuillet({"-port", port}, cwd.path());
  ::close(fd);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kHelp);
  auto lines = LogLines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_NE(lines[1].find(port), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Tarn  Web Server terminates");
}

// The start-up line shows the root resolved from the current folder.
TEST(Program, RootFolderResolution) {
  TempFolder top;
  top.MakeFolder("site/sub");
  const std::string site = top.path() + "/site";
  struct Case {
    std::vector<std::string> args;
    std::string root;
  } cases[] = {
      {{}, site},
      {{"-path", "."}, site},
      {{"-path", ".."}, top.path()},
      {{"-path", "sub"}, site + "/sub"},
      {{"-path", "sub/../sub/"}, site + "/sub"},
      {{"-path", "/srv/www/"}, "/srv/www/"},  // absolute: shown as given
      {{"-path", "/srv//www"}, "/srv//www"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-port", "no-such-port"});  // start-up line, then a failed listen
    // Each run starts in site, so ".." gives top, and "sub/../sub/" gives site/sub without its
    // last slash.
    RunResult r = RunQuillet(args, site);
    auto lines = LogLines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines[0], "Tarn Web Server is starting up on port no-such-port and root path " + c.root)
        << ::testing::PrintToString(c.args);
  }
}

TEST(Program, ServesTheParentFolderWithDotDot) {
  TempFolder top;
  top.Write("up.txt", "from above");
  top.MakeFolder("site");
  ServerOptions options;
  // A Server given no folder starts in its root, and ".." would then be counted from the tests'
  // own folder.
  options.cwd = top.path() + "/site";
  // The constructor returns once the start-up line has been read, so Log() below needs no wait.
  Server server("..", options);
  Response r = Fetch(server.port(), "GET", "/up.txt");
  EXPECT_EQ(r.body, "from above");
  auto log = server.Log();
  // The newline after the path rules out a longer root, such as the site folder inside top.
  EXPECT_NE(log.find("Tarn Web Server is starting up on port " + std::to_string(server.port()) +
                     " and root path " + top.path() + "\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quillet::testing
