// Files are kept open between requests for speed, but never so long that a
// deleted file's space stays in use: its descriptor goes within a few seconds
// of its last use, however its answer ended.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "integration/quillet_process.h"

namespace quillet::testing {
namespace {

// The server's open descriptors that still name `path` (as the system shows
// a deleted file: its old path followed by " (deleted)").
int DescriptorsNaming(int pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(dir)) {
    char target[4096];
    const std::string link = folder + "/" + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (std::string(target, static_cast<std::size_t>(n)).rfind(path, 0) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// Waits for the count to reach 0, well past the time a kept file may go
// unused; the count left at the end.
int WaitUntilNoneName(int pid, const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int left = DescriptorsNaming(pid, path);
  while (left > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = DescriptorsNaming(pid, path);
  }
  return left;
}

class KeptFiles : public ServerSuite<KeptFiles> {};

TEST_F(KeptFiles, ADeletedFileIsLetGoWhateverItsAnswerWas) {
  const std::string big(8 << 20, 'v');
  struct Way {
    const char* what;
    void (*ask)(int port, const std::string& name);
  } ways[] = {
      {"a whole answer", [](int port, const std::string& name) { Fetch(port, "GET", "/" + name); }},
      {"a range", [](int port, const std::string& name) {
         Fetch(port, "GET", "/" + name, {"Range: bytes=100-199"});
       }},
      {"a HEAD", [](int port, const std::string& name) { Fetch(port, "HEAD", "/" + name); }},
      {"a download dropped midway", [](int port, const std::string& name) {
         Client c(port, false, 16 * 1024);
         c.Send("GET /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
         c.ReadBytes(64 * 1024);
       }},
  };
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string name = "video" + std::to_string(n++) + ".webm";
    Site().Write(name, big);
    way.ask(Port(), name);
    const std::string path = Site().path() + "/" + name;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(WaitUntilNoneName(TheServer().pid(), path), 0);
  }
}

}  // namespace
}  // namespace quillet::testing
