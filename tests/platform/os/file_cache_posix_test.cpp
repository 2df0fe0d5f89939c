// The file cache against every kind of change a site's owner makes: after
// the change, and once it is told that bytes came in, the cache must answer
// as a status query does and must have let go of what it remembered. Between
// changes it must answer from memory, or it is no cache; and what it holds
// stays within its bounds whatever is asked of it.
#ifdef __linux__

#include "platform/os/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace platform {
namespace {

using quillet::testing::TempFolder;

void ExpectSameStatus(const FileStatus& got, const FileStatus& want) {
  EXPECT_EQ(got.cause, want.cause);
  if (!want.ok()) return;
  EXPECT_EQ(got.isDir, want.isDir);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.modifiedNs, want.modifiedNs);
  EXPECT_EQ(got.changedNs, want.changedNs);
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.inode, want.inode);
}

void Symlink(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// Replaces whatever is at `at` by a link to `target` in one step, as a
// deployment swaps a "current" link.
void SwapLink(const std::string& target, const std::string& at) {
  const std::string fresh = at + ".new";
  Symlink(target, fresh);
  ASSERT_EQ(::rename(fresh.c_str(), at.c_str()), 0) << at;
}

void WriteAt(const std::string& path, std::string_view bytes, off_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("v1/site/page.html", "<p>one</p>");
    tree_.Write("v1/site/docs/index.html", "docs");
    tree_.Write("v1/site/near.txt", "near");
    tree_.Write("v2/site/page.html", "<p>two, longer</p>");
    tree_.Write("v2/site/docs/index.html", "other docs");
    tree_.MakeFolder("elsewhere");
    Symlink(tree_.PathOf("v1"), tree_.PathOf("current"));
    if (!cache_.Watching()) GTEST_SKIP() << "no change notifications here";
  }

  // A query after bytes came in, checked against the system's own answer.
  FileCache::Found Ask(const std::string& path) {
    files_.ReadChangesBeforeAnswering();
    FileCache::Found found = files_.Query(path, now_);
    ExpectSameStatus(found.status, QueryStatus(path));
    if (found.file) {
      struct stat st;
      EXPECT_EQ(::fstat(found.file->fd(), &st), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), found.status.inode) << "the open file is another one";
    }
    return found;
  }

  bool FromMemory(const std::string& path) {
    const auto before = files_.counts().fromMemory;
    Ask(path);
    return files_.counts().fromMemory > before;
  }

  // Asks until the answer comes from memory: a file is opened when first
  // asked for, kept open when asked again, and answered from memory once
  // it is watched, after a few more. False when a few asks do not get
  // there.
  bool Remembered(const std::string& path) {
    for (int ask = 0; ask < 8; ++ask) {
      if (FromMemory(path)) return true;
    }
    return false;
  }

  TempFolder tree_;
  FileCache cache_;
  FileCache::User files_{cache_};
  FileCache::TimePoint now_{};
};

TEST_F(FileCacheTest, EveryKindOfChangeShowsInTheNextAnswer) {
  const std::string page = tree_.PathOf("current/site/page.html");
  const std::string docs = tree_.PathOf("current/site/docs");
  const std::string index = tree_.PathOf("current/site/docs/index.html");
  const std::string missing = tree_.PathOf("current/site/new.html");
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a same-size write in place, within the clock's tick", page,
       [&] { WriteAt(tree_.PathOf("v1/site/page.html"), "<p>ONE</p>", 0); }},
      {"an append", page,
       [&] {
         std::FILE* f = std::fopen(tree_.PathOf("v1/site/page.html").c_str(), "ab");
         std::fputs("more", f);
         std::fclose(f);
       }},
      {"a truncation", page, [&] { ASSERT_EQ(::truncate(tree_.PathOf("v1/site/page.html").c_str(), 3), 0); }},
      {"a rename over it", page,
       [&] {
         tree_.Write("v1/site/page.tmp", "<p>renamed over</p>");
         tree_.Rename("v1/site/page.tmp", "v1/site/page.html");
       }},
      {"a change through a hard link in another folder", page,
       [&] {
         const std::string other = tree_.PathOf("elsewhere/page-link");
         ASSERT_EQ(::link(tree_.PathOf("v1/site/page.html").c_str(), other.c_str()), 0);
         WriteAt(other, "XX", 0);
       }},
      {"its times set back", page, [&] { ASSERT_TRUE(tree_.SetModified("v1/site/page.html", 1000000000)); }},
      {"its rights taken", page, [&] { ASSERT_EQ(::chmod(tree_.PathOf("v1/site/page.html").c_str(), 0), 0); }},
      {"a deletion", page, [&] { tree_.Remove("v1/site/page.html"); }},
      {"a creation", missing, [&] { tree_.Write("v1/site/new.html", "new"); }},
      {"the name made a link to another file", missing,
       [&] { SwapLink(tree_.PathOf("v1/site/near.txt"), tree_.PathOf("v1/site/new.html")); }},
      {"a link swapped to another target", missing,
       [&] { SwapLink(tree_.PathOf("v1/site/docs/index.html"), tree_.PathOf("v1/site/new.html")); }},
      {"a file added to a folder", docs, [&] { tree_.Write("v1/site/docs/extra.html", "x"); }},
      {"a folder replaced by another", index,
       [&] {
         tree_.Rename("v1/site/docs", "v1/site/docs-old");
         tree_.Write("v1/site/docs/index.html", "replaced docs, longer");
       }},
      {"a folder on the way deleted", index, [&] {
         tree_.Remove("v1/site/docs/index.html");
         tree_.Remove("v1/site/docs");
       }},
      {"the root replaced through its link", page,
       [&] { SwapLink(tree_.PathOf("v2"), tree_.PathOf("current")); }},
      {"and back", page, [&] { SwapLink(tree_.PathOf("v1"), tree_.PathOf("current")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool remembered = Remembered(c.path);
    EXPECT_TRUE(remembered) << "not answered from memory before the change";
    c.change();
    const auto asked = files_.counts().asked;
    Ask(c.path);
    // A path that was remembered must have been let go of; one that could
    // not be (a missing file below a folder just deleted) was asked anyway.
    if (remembered) {
      EXPECT_GT(files_.counts().asked, asked) << "answered from memory after the change";
    }
  }
}

TEST_F(FileCacheTest, RemembersWhatNothingChanged) {
  const std::vector<std::string> paths = {
      tree_.PathOf("current/site/page.html"), tree_.PathOf("current/site/docs"),
      tree_.PathOf("current/site/docs/index.html"), tree_.PathOf("current/site/none.html"),
      tree_.PathOf("current/site/none/deeper.html"), tree_.PathOf("current/site/page.html/below")};
  for (const std::string& p : paths) EXPECT_TRUE(Remembered(p)) << p;
  // Unrelated names coming and going beside them change nothing they rest on.
  tree_.Write("v1/site/unrelated.txt", "x");
  tree_.Remove("v1/site/unrelated.txt");
  tree_.Write("elsewhere/other.txt", "x");
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(FromMemory(p));
  }
  // A file's status comes with the file, open.
  files_.ReadChangesBeforeAnswering();
  EXPECT_NE(files_.Query(paths[0], now_).file, nullptr);
}

// Writes through a shared mapping raise no notification: a file that anyone
// could write so is never answered from memory.
TEST_F(FileCacheTest, AFileSomeoneCanWriteIsAskedAboutEveryTime) {
  const std::string page = tree_.PathOf("current/site/page.html");
  ASSERT_TRUE(Remembered(page));

  // A writer that opens it after it was remembered.
  const int fd = ::open(page.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  ::close(fd);  // the mapping alone still writes
  EXPECT_FALSE(FromMemory(page));
  static_cast<char*>(map)[3] = 'X';
  EXPECT_FALSE(FromMemory(page));

  // One already writing when the path is first asked about.
  const std::string docs = tree_.PathOf("current/site/docs/index.html");
  const int writer = ::open(docs.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_FALSE(Remembered(docs));
  ::close(writer);
  ::munmap(map, 4096);

  // Once nobody writes, and after the wait for a second look, it is
  // remembered again.
  now_ += std::chrono::seconds(2);
  EXPECT_TRUE(Remembered(page));
}

// A clock an hour ahead: every file has lain unchanged long enough.
std::chrono::system_clock::time_point AnHourAhead() {
  return std::chrono::system_clock::now() + std::chrono::hours(1);
}

std::string ReadAll(const OpenFile& file, std::size_t size) {
  std::string bytes(size + 1, '\0');
  const std::int64_t n = file.ReadAt(bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// A large file asked for again gets a copy that nothing can change; any
// change to the file lets go of it, and a copy is only ever of the version
// asked about.
TEST_F(FileCacheTest, SealedCopiesAreOfTheVersionAskedAboutAndGoWithAnyChange) {
  const std::string content(300000, 'a');
  tree_.Write("v1/site/large.bin", content);
  const std::string large = tree_.PathOf("current/site/large.bin");
  // A copy is made off the asking thread: asked for, it comes a moment later.
  // A loop answering from its recent answers asks the cache now and then.
  // As a server asks: the request's status query, then for its copy.
  auto copyOf = [&](const FileStatus& version) {
    now_ += std::chrono::milliseconds(100);
    if (std::shared_ptr<OpenFile> copy = files_.SealedCopy(large, version, now_)) return copy;
    cache_.AwaitCopies();
    Ask(large);
    return files_.SealedCopy(large, version, now_);
  };

  // A file answered from memory a few times is worth a copy.
  auto inDemand = [&] {
    if (!Remembered(large)) return FileStatus{};
    for (int i = 0; i < 4; ++i) Ask(large);
    return Ask(large).status;
  };
  FileCache::Found first = Ask(large);
  EXPECT_EQ(copyOf(first.status), nullptr) << "a file asked for once";
  FileCache::Found again{inDemand(), nullptr, nullptr};
  ASSERT_TRUE(again.status.ok());
  EXPECT_EQ(copyOf(again.status), nullptr) << "a file changed a moment ago";

  cache_.SetWallClock(&AnHourAhead);
  std::shared_ptr<OpenFile> copy = copyOf(again.status);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Sealed());
  EXPECT_EQ(ReadAll(*copy, content.size()), content);
  EXPECT_EQ(::write(copy->fd(), "x", 1), -1) << "the copy can be written to";
  EXPECT_EQ(::ftruncate(copy->fd(), 10), -1) << "the copy can be cut";
  EXPECT_EQ(files_.SealedCopy(large, again.status, now_), copy) << "one copy serves every response";
  EXPECT_EQ(cache_.CopiesMade(), 1u);

  // Someone else opening the file, to read it, changes nothing: the copy
  // stays.
  {
    const int reader = ::open(large.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ::close(reader);
  }
  FileCache::Found read = Ask(large);
  EXPECT_EQ(copyOf(read.status), copy) << "a reader's opening lost the copy";

  // An empty file has nothing to copy.
  tree_.Write("v1/site/empty.txt", "");
  const std::string empty = tree_.PathOf("current/site/empty.txt");
  ASSERT_TRUE(Remembered(empty));
  EXPECT_EQ(files_.SealedCopy(empty, Ask(empty).status, now_), nullptr);
  cache_.AwaitCopies();

  WriteAt(tree_.PathOf("v1/site/large.bin"), "bbb", 0);
  EXPECT_EQ(ReadAll(*copy, content.size()), content) << "the copy changed with the file";
  files_.ReadChangesBeforeAnswering();
  EXPECT_EQ(files_.SealedCopy(large, again.status, now_), nullptr) << "a copy of the version before";
  std::shared_ptr<OpenFile> fresh = copyOf(inDemand());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(ReadAll(*fresh, content.size()), "bbb" + content.substr(3));
}

// The system follows at most 40 links on one path, counted over the whole
// of it; a path as deep as a request may make it; a chain of links as long
// as the system follows. Each answer is the system's, whatever the cache
// remembers of the paths on the way.
TEST_F(FileCacheTest, DeepPathsAndLinkChainsAnswerAsTheSystemDoes) {
  // "current" is a link already: 39 more in a chain make 40 to the page,
  // 40 more make one too many.
  for (int n : {39, 40}) {
    const std::string name = "chain" + std::to_string(n) + "-";
    for (int i = 0; i < n; ++i) {
      const std::string to = i + 1 < n ? name + std::to_string(i + 1) : "page.html";
      Symlink(to, tree_.PathOf("v1/site/" + name + std::to_string(i)));
    }
  }
  Symlink(tree_.PathOf("v1/site"), tree_.PathOf("v1/site/again"));
  std::string repeated = tree_.PathOf("current/site");
  for (int i = 0; i < 45; ++i) repeated += "/again";
  std::string deep = tree_.PathOf("current/site");
  while (deep.size() < PATH_MAX - 10) deep += "/x";
  std::string deeper = deep;
  for (int i = 0; i < 100000; ++i) deeper += "/x";

  const std::vector<std::string> paths = {
      tree_.PathOf("current/site/chain39-0"), tree_.PathOf("current/site/chain40-0"),
      repeated.substr(0, repeated.size() - 7 * 7) + "/page.html", repeated + "/page.html",
      tree_.PathOf("v1/site/page.html") + std::string(PATH_MAX, '/') + "x",
      deep, deeper, tree_.PathOf("current/site/page.html") + deeper.substr(deep.size())};
  for (const std::string& p : paths) {
    SCOPED_TRACE(p.substr(0, 200));
    // Asked afresh, then again with the paths on the way remembered.
    Ask(p);
    Ask(p);
    EXPECT_EQ(files_.Query(tree_.PathOf("current/site/page.html"), now_).status.size, 10u);
  }
}

// What this process holds: descriptors open on entries below `folder`, and
// the watches of its change notifications.
struct Held {
  int descriptors = 0;
  int watches = 0;
};
Held HeldBelow(const std::string& folder) {
  Held held;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(dir)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string named(target, static_cast<std::size_t>(n));
    if (named.rfind(folder, 0) == 0) ++held.descriptors;
    if (named == "anon_inode:inotify") {
      std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
      for (std::string line; std::getline(info, line);) held.watches += line.rfind("inotify wd:", 0) == 0;
    }
  }
  ::closedir(dir);
  return held;
}

// A site larger than the cache may hold, asked for in a random order, each
// file many times: every answer is the system's, and what the cache holds
// (descriptors, watches) stays within its bounds, watches going with what
// they served.
TEST(FileCacheBounds, ASiteLargerThanTheCacheStaysWithinItsBounds) {
  TempFolder tree;
  std::vector<std::string> paths;
  for (int folder = 0; folder < 10; ++folder) {
    for (int file = 0; file < 30; ++file) {
      const std::string name = "f" + std::to_string(folder) + "/" + std::to_string(file) + ".txt";
      tree.Write(name, std::string(static_cast<std::size_t>(file), 'x'));
      paths.push_back(tree.PathOf(name));
    }
  }
  FileCache::Limits limits;
  limits.descriptors = 40;
  limits.bytes = 64 * 1024;
  FileCache cache(true, limits);
  if (!cache.Watching()) GTEST_SKIP() << "no change notifications here";
  FileCache::User files(cache);
  std::mt19937 random(7);
  FileCache::TimePoint now{};
  int mostHeld = 0;
  for (int ask = 0; ask < 6000; ++ask) {
    // A few files often, the rest now and then: some are worth keeping.
    const std::size_t i = ask % 3 == 0 ? random() % 4 : random() % paths.size();
    files.ReadChangesBeforeAnswering();
    FileCache::Found found = files.Query(paths[i], now);
    ExpectSameStatus(found.status, QueryStatus(paths[i]));
    found.file.reset();
    if (ask % 500 == 0) {
      const Held held = HeldBelow(tree.path());
      mostHeld = std::max(mostHeld, held.descriptors);
      EXPECT_LE(held.descriptors, 40) << "after " << ask << " asks";
      // The folders on the way from "/", and a watch for each file
      // answered from memory.
      EXPECT_LE(held.watches, 40) << "after " << ask << " asks";
    }
    now += std::chrono::milliseconds(1);
  }
  EXPECT_GT(files.counts().fromMemory, 1000u) << "the files asked for often were not remembered";
  EXPECT_GT(mostHeld, 0);
}

// One watch for each folder and watched file, however many loops ask; a
// file asked for once holds nothing, one asked for again is held open.
TEST_F(FileCacheTest, LoopsShareWhatIsHeldAndAFileAskedForOnceHoldsNothing) {
  const std::string near = tree_.PathOf("v1/site/near.txt");
  Ask(near);
  EXPECT_EQ(HeldBelow(tree_.PathOf("v1/site/near.txt")).descriptors, 0) << "kept after one ask";
  Ask(near);
  EXPECT_EQ(HeldBelow(tree_.PathOf("v1/site/near.txt")).descriptors, 1) << "not kept after two";

  const std::string page = tree_.PathOf("current/site/page.html");
  ASSERT_TRUE(Remembered(page));
  const Held one = HeldBelow(tree_.path());
  FileCache::User other(cache_);
  bool fromMemory = false;
  for (int ask = 0; ask < 3 && !fromMemory; ++ask) {
    other.ReadChangesBeforeAnswering();
    ExpectSameStatus(other.Query(page, now_).status, QueryStatus(page));
    fromMemory = other.counts().fromMemory > 0;
  }
  EXPECT_TRUE(fromMemory) << "another loop does not share what one remembered";
  const Held two = HeldBelow(tree_.path());
  EXPECT_EQ(two.descriptors, one.descriptors);
  EXPECT_EQ(two.watches, one.watches);
}

TEST_F(FileCacheTest, WithoutWatchingEveryQueryAsks) {
  FileCache asking(false);
  FileCache::User user(asking);
  const std::string page = tree_.PathOf("current/site/page.html");
  for (int i = 0; i < 3; ++i) {
    user.ReadChangesBeforeAnswering();
    ExpectSameStatus(user.Query(page, now_).status, QueryStatus(page));
  }
  EXPECT_EQ(user.counts().fromMemory, 0u);
  EXPECT_EQ(user.counts().asked, 3u);
}

}  // namespace
}  // namespace platform

#endif
