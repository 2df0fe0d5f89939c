// What a service manager hands the process and how it is told of the
// process's state: the variables' texts (whose they are, what they count,
// what is garbled), taking them out of the environment, and datagrams that
// reach a socket of the test's own, by path and by abstract name.
#include "platform/os/service_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "support/temp_folder.h"
#endif

namespace platform {
namespace {

constexpr long kOwn = 4242;

TEST(ParseHandedDescriptors, TellsWhoseTheVariablesAreAndWhatTheyHand) {
  struct Case {
    std::string what;
    const char* fds;
    const char* pid;
    const char* names;
    bool handed;
    std::vector<int> expectedFds;
    std::vector<std::string> expectedNames;  // empty: none given
    bool error;
  };
  const std::vector<Case> cases = {
      {"no variables", nullptr, nullptr, nullptr, false, {}, {}, false},
      {"a count without a process", "1", nullptr, nullptr, false, {}, {}, false},
      {"another process's, left by a parent", "2", "4243", "a:b", false, {}, {}, false},
      {"a process without a count", nullptr, "4242", nullptr, false, {}, {}, false},
      {"nothing to hand over", "0", "4242", nullptr, false, {}, {}, false},
      {"one, from 3 on", "1", "4242", nullptr, true, {3}, {}, false},
      {"three, named", "3", "4242", "web:web:other", true, {3, 4, 5}, {"web", "web", "other"}, false},
      {"an empty name among them", "2", "4242", ":b", true, {3, 4}, {"", "b"}, false},
      {"a count that is not a number", "one", "4242", nullptr, true, {}, {}, true},
      {"a negative count", "-1", "4242", nullptr, true, {}, {}, true},
      {"a count with trailing text", "2x", "4242", nullptr, true, {}, {}, true},
      {"a count past any manager's", "999999999999", "4242", nullptr, true, {}, {}, true},
      {"more names than descriptors", "1", "4242", "a:b", true, {}, {}, true},
      {"fewer names than descriptors", "3", "4242", "a:b", true, {}, {}, true},
      {"a process id that is not one", "1", "42x", nullptr, true, {}, {}, true},
      {"process id 0", "1", "0", nullptr, true, {}, {}, true},
  };
  for (const Case& c : cases) {
    const HandedDescriptors got = ParseHandedDescriptors(c.fds, c.pid, c.names, kOwn);
    EXPECT_EQ(got.handed, c.handed) << c.what;
    EXPECT_EQ(!got.error.empty(), c.error) << c.what << ": " << got.error;
    std::vector<int> fds;
    std::vector<std::string> names;
    for (const HandedDescriptor& d : got.descriptors) {
      fds.push_back(d.fd);
      names.push_back(d.name);
    }
    EXPECT_EQ(fds, c.expectedFds) << c.what;
    if (c.expectedNames.empty()) {
      for (const std::string& name : names) EXPECT_EQ(name, "") << c.what;
    } else {
      EXPECT_EQ(names, c.expectedNames) << c.what;
    }
  }
}

#ifndef _WIN32

void SetManagersVariables(const std::string& fds, const std::string& pid, const char* names) {
  ::setenv("LISTEN_FDS", fds.c_str(), 1);
  ::setenv("LISTEN_PID", pid.c_str(), 1);
  if (names != nullptr) ::setenv("LISTEN_FDNAMES", names, 1);
}

bool NoneLeft() {
  return std::getenv("LISTEN_FDS") == nullptr && std::getenv("LISTEN_PID") == nullptr &&
         std::getenv("LISTEN_FDNAMES") == nullptr;
}

TEST(TakeHandedDescriptors, TakesTheVariablesOutWhoeverTheyWereFor) {
  SetManagersVariables("1", std::to_string(::getpid() + 1), "web");
  EXPECT_FALSE(TakeHandedDescriptors().handed);
  EXPECT_TRUE(NoneLeft());

  SetManagersVariables("many", std::to_string(::getpid()), nullptr);
  const HandedDescriptors garbled = TakeHandedDescriptors();
  EXPECT_TRUE(garbled.handed);
  EXPECT_FALSE(garbled.error.empty());
  EXPECT_TRUE(NoneLeft());
}

// Each in a child of its own, where descriptor 3 is free for the test to
// place a socket as a manager places it, whatever the test runner holds
// there.
void ExitWith(bool passed) { std::_Exit(passed ? 0 : 1); }

// Taken, the socket is marked close-on-exec, so that no program the process
// starts holds the port.
TEST(TakeHandedDescriptors, MarksWhatItTakesCloseOnExec) {
  EXPECT_EXIT(
      {
        ::close(kFirstHandedDescriptor);
        const int made = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited across exec, as handed over
        if (made != kFirstHandedDescriptor && ::dup2(made, kFirstHandedDescriptor) < 0) ExitWith(false);
        SetManagersVariables("1", std::to_string(::getpid()), "web");
        const HandedDescriptors got = TakeHandedDescriptors();
        const int flags = ::fcntl(kFirstHandedDescriptor, F_GETFD);
        ExitWith(got.handed && got.error.empty() && got.descriptors.size() == 1 &&
                 got.descriptors[0].fd == kFirstHandedDescriptor && got.descriptors[0].name == "web" &&
                 flags >= 0 && (flags & FD_CLOEXEC) != 0 && NoneLeft());
      },
      ::testing::ExitedWithCode(0), "");
}

// A descriptor the variables count that the process does not hold: the
// manager's variables and the process disagree, which is an error to tell.
TEST(TakeHandedDescriptors, ADescriptorThatIsNotOpenIsAnError) {
  EXPECT_EXIT(
      {
        ::close(kFirstHandedDescriptor);
        SetManagersVariables("1", std::to_string(::getpid()), nullptr);
        const HandedDescriptors got = TakeHandedDescriptors();
        ExitWith(got.handed && got.error.find("descriptor 3") != std::string::npos);
      },
      ::testing::ExitedWithCode(0), "");
}

// A datagram socket of the test's own, standing for the manager's.
class ManagersSocket {
 public:
  explicit ManagersSocket(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~ManagersSocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  // The next datagram, or "" when none has come.
  std::string Next() const {
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifier, TellsTheManagersSocketByPathAndByAbstractName) {
  quillet::testing::TempFolder folder;
  const std::vector<std::string> names = {folder.PathOf("notify"),
                                          "@quillet-notify-test-" + std::to_string(::getpid())};
  for (const std::string& name : names) {
    ManagersSocket manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    const ServiceNotifier notifier(name);
    EXPECT_TRUE(notifier.listening());
    EXPECT_TRUE(notifier.Tell("READY=1")) << name;
    EXPECT_TRUE(notifier.Tell("STOPPING=1")) << name;
    EXPECT_EQ(manager.Next(), "READY=1") << name;
    EXPECT_EQ(manager.Next(), "STOPPING=1") << name;
  }
}

TEST(ServiceNotifier, ASocketThatCannotBeReachedIsReportedNotFatal) {
  quillet::testing::TempFolder folder;
  const std::vector<std::string> names = {
      folder.PathOf("nobody-listens"),
      "relative/notify",
      "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x'),
  };
  for (const std::string& name : names) {
    EXPECT_FALSE(ServiceNotifier(name).Tell("READY=1")) << name;
  }
  const ServiceNotifier none("");
  EXPECT_FALSE(none.listening());
  EXPECT_TRUE(none.Tell("READY=1"));
}

TEST(ServiceNotifier, TakesTheSocketOutOfTheEnvironment) {
  quillet::testing::TempFolder folder;
  ManagersSocket manager(folder.PathOf("notify"));
  ::setenv("NOTIFY_SOCKET", folder.PathOf("notify").c_str(), 1);
  const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
  EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
  EXPECT_TRUE(notifier.Tell("READY=1"));
  EXPECT_EQ(manager.Next(), "READY=1");
  EXPECT_FALSE(ServiceNotifier::FromEnvironment().listening());
}

#endif

}  // namespace
}  // namespace platform
