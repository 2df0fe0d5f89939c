// File status and open files against the real Win32 calls.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/file_status.h"
#include "platform/os/open_file.h"
#include "platform/os/wide_text_windows.h"
#include "windows/windows_testing.h"

namespace quillet::windows_testing {
namespace {

using platform::FailureCause;
using platform::OpenFile;
using platform::QueryStatus;

// 2001-09-09 01:46:40 UTC, one billion seconds after the Unix epoch, in
// FILETIME ticks.
constexpr std::uint64_t kBillionTicks = 116444736000000000ull + 1000000000ull * 10000000ull;

// Gives each test its own temporary folder with a page, a file with a Unicode name and a
// subfolder. Setup uses wide names, while the code under test is given UTF-8 paths built by At.
class FileStatusOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write(L"page.html", "<p>page</p>");
    dir_.Write(L"caf\u00e9 \u2603 \U0001D11E.txt", "unicode");
    dir_.MakeFolder(L"docs");
    // A tick is 100 ns, so 1234567 ticks are 123456700 ns. The odd value shows whether digits
    // below a millisecond survive the conversion to modifiedNs.
    dir_.SetWriteTime(L"page.html", kBillionTicks + 1234567);  // plus 123.4567 ms
  }
  std::string At(std::string_view rel) const { return dir_.path() + "\\" + std::string(rel); }

  TempFolder dir_;
};

TEST_F(FileStatusOnDisk, FilesAndFoldersWithTheirSizeAndTime) {
  platform::FileStatus page = QueryStatus(At("page.html"));
  ASSERT_TRUE(page.ok());
  EXPECT_FALSE(page.isDir);
  // "<p>page</p>" is 3 + 4 + 4 = 11 bytes.
  EXPECT_EQ(page.size, 11u);
  EXPECT_EQ(page.modifiedNs, 1000000000'123456700);

  platform::FileStatus docs = QueryStatus(At("docs"));
  ASSERT_TRUE(docs.ok());
  EXPECT_TRUE(docs.isDir);

  // Trailing separator and "/" separators, as the path rules may leave them.
  EXPECT_TRUE(QueryStatus(At("docs\\")).isDir);
  EXPECT_TRUE(QueryStatus(dir_.path() + "/docs").isDir);
}

TEST_F(FileStatusOnDisk, NamesBeyondTheAnsiCodePageAreFound) {
  // The last character lies outside the 16-bit range and takes a surrogate pair in UTF-16, so the
  // conversion has to handle more than single units.
  std::string name = At(U8(u8"caf\u00e9 \u2603 \U0001D11E.txt"));
  platform::FileStatus st = QueryStatus(name);
  ASSERT_TRUE(st.ok()) << static_cast<int>(st.cause);
  EXPECT_EQ(st.size, 7u);
  auto opened = OpenFile::Open(name);
  ASSERT_TRUE(opened.file);
  char buf[16];
  // Asking for 16 bytes of a 7-byte file returns 7. The buffer gets no terminator, hence the
  // explicit length on the next line.
  EXPECT_EQ(opened.file->ReadAt(buf, sizeof buf, 0), 7);
  EXPECT_EQ(std::string(buf, 7), "unicode");
}

TEST_F(FileStatusOnDisk, FailuresByCause) {
  struct Case {
    std::string path;
    FailureCause cause;
  };
  // The explicit length of 13 keeps the NUL and what follows it; without it the string would end
  // after "with".
  const std::string nul("with\0nul.html", 13);
  const Case cases[] = {
      {At("missing.html"), FailureCause::NotExist},           // file not found
      {At("nofolder\\page.html"), FailureCause::NotExist},    // path not found
      {At("page.html\\inside"), FailureCause::NotExist},      // a file on the way
      {At("a<b"), FailureCause::InvalidName},
      {At("a*b"), FailureCause::InvalidName},
      {At("a?b"), FailureCause::InvalidName},
      {At("a|b"), FailureCause::InvalidName},
      {At("a\"b"), FailureCause::InvalidName},
      {At(nul), FailureCause::InvalidName},                   // would name page "with"
      {At("bad\xff\xfe.html"), FailureCause::InvalidName},    // not UTF-8
      {At("\xed\xa0\x80.html"), FailureCause::InvalidName},   // an encoded surrogate
  };
  // Asking by name and opening must agree on the cause, so each path goes through both.
  for (const Case& c : cases) {
    EXPECT_EQ(QueryStatus(c.path).cause, c.cause) << c.path;
    auto opened = OpenFile::Open(c.path);
    EXPECT_FALSE(opened.file) << c.path;
    EXPECT_EQ(opened.cause, c.cause) << c.path;
  }
}

TEST_F(FileStatusOnDisk, DeviceNamesAreNeverOpenedAsFiles) {
  // In any folder these name the console, the null device or a port; reading
  // the console would wait for a key press.
  for (std::string name : {"con", "CON", "nul", "aux", "con.txt", "conin$"}) {
    auto opened = OpenFile::Open(At(name));
    EXPECT_FALSE(opened.file) << name;
    // Only the refusal is fixed here, not its cause, which may differ from one device name to
    // another.
    EXPECT_NE(opened.cause, FailureCause::None) << name;
  }
}

TEST_F(FileStatusOnDisk, PathsBeyondTheClassicLengthLimit) {
  // The same path is built twice in step, wide for creating the file and UTF-8 for looking it up.
  // Each level adds 27 UTF-8 bytes but 26 UTF-16 units, because the accented letter takes two
  // bytes. At 400 bytes the path is well beyond the classic limit of 260.
  std::wstring deep;
  std::string deepUtf8;
  while (dir_.path().size() + deepUtf8.size() < 400) {
    deep += L"folder-with-a-long-name-\u00e9\\";
    deepUtf8 += U8(u8"folder-with-a-long-name-\u00e9\\");
  }
  dir_.Write(deep + L"leaf.txt", "deep");
  platform::FileStatus st = QueryStatus(At(deepUtf8 + "leaf.txt"));
  ASSERT_TRUE(st.ok()) << static_cast<int>(st.cause);
  EXPECT_EQ(st.size, 4u);
  auto opened = OpenFile::Open(At(deepUtf8 + "leaf.txt"));
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(QueryStatus(At(deepUtf8 + "missing.txt")).cause, FailureCause::NotExist);
  std::vector<platform::DirEntry> entries;
  // The path still ends in a backslash here, so this also covers opening a folder with a trailing
  // separator.
  auto folder = OpenFile::Open(At(deepUtf8));
  ASSERT_TRUE(folder.file);
  ASSERT_TRUE(folder.file->ReadDir(entries));
  // Exactly one entry means that "." and ".." are left out of the listing.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "leaf.txt");
}

// Paths too long for the system's calls, as a request of hundreds of
// thousands of elements makes them. Wine looks up such a path cut to its
// length modulo 32,768 characters, which may be another file: "page.html\"
// and 32,767 more characters is page.html there.
TEST_F(FileStatusOnDisk, PathsTooLongForTheSystem) {
  using platform::windows::kLongestWinPath;
  using platform::windows::ToWinPath;
  // `start`, then "\a" again and again up to `size` bytes.
  const auto padded = [&](std::string start, std::size_t size) {
    std::string p = At(start);
    while (p.size() + 2 <= size) p += "\\a";
    return p;
  };
  // `start` and one more element that makes the path, as the calls take it
  // with "\\?\" before it, `length` characters long.
  const auto callLength = [&](std::string start, std::size_t length) {
    const std::size_t now = platform::windows::Utf8ToWide(At(start))->size() + 4;
    std::string p = At(start) + "\\" + std::string(length - now - 1, 'b');
    EXPECT_EQ(ToWinPath(p)->size(), length) << start;
    return p;
  };
  const std::size_t pageLength = platform::windows::Utf8ToWide(At("page.html"))->size() + 4;
  struct Case {
    const char* what;
    std::string path;
    FailureCause cause;
  };
  const Case cases[] = {
      {"first element missing", padded("missing", 40'000), FailureCause::NotExist},
      {"first element missing", padded("missing", 1'000'000), FailureCause::NotExist},
      {"a folder, then missing", padded("docs", 40'000), FailureCause::NotExist},
      {"a folder, then missing", padded("docs", 1'000'000), FailureCause::NotExist},
      {"a file on the way", padded("page.html", 1'000'000), FailureCause::NotExist},
      {"cut by Wine to page.html", callLength("page.html", pageLength + 32'768), FailureCause::NotExist},
      {"the longest the calls take", callLength("missing", kLongestWinPath), FailureCause::NotExist},
      {"one more than that", callLength("missing", kLongestWinPath + 1), FailureCause::NotExist},
      {"one more, after a file", callLength("page.html", kLongestWinPath + 1), FailureCause::NotExist},
      // Nothing the calls can look up is missing: the system's answer to a
      // name too long for it.
      {"one element too long, in a folder", At("docs\\" + std::string(40'000, 'x')), FailureCause::InvalidName},
      {"one element too long, in the root", At(std::string(1'000'000, 'x')), FailureCause::InvalidName},
      {"one more than the calls take, in a folder", callLength("docs", kLongestWinPath + 1),
       FailureCause::InvalidName},
  };
  for (const Case& c : cases) {
    ASSERT_GT(ToWinPath(c.path)->size(), kLongestWinPath - 1) << c.what;
    EXPECT_EQ(QueryStatus(c.path).cause, c.cause) << c.what << ", " << c.path.size() << " bytes";
    auto opened = OpenFile::Open(c.path);
    EXPECT_FALSE(opened.file) << c.what;
    EXPECT_EQ(opened.cause, c.cause) << c.what << ", " << c.path.size() << " bytes";
  }
  EXPECT_FALSE(platform::FolderLacks(padded("docs", 40'000), "index.html"));
}

TEST_F(FileStatusOnDisk, AnOpenFileTellsItsOwnStatus) {
  auto opened = OpenFile::Open(At("page.html"));
  ASSERT_TRUE(opened.file);
  // The status comes from the open handle here and from a fresh lookup by path below; both must
  // report the same size and time.
  platform::FileStatus fromHandle = opened.file->Status();
  platform::FileStatus byName = QueryStatus(At("page.html"));
  ASSERT_TRUE(fromHandle.ok());
  EXPECT_FALSE(fromHandle.isDir);
  EXPECT_EQ(fromHandle.size, byName.size);
  EXPECT_EQ(fromHandle.modifiedNs, byName.modifiedNs);

  auto folder = OpenFile::Open(At("docs"));
  ASSERT_TRUE(folder.file) << static_cast<int>(folder.cause);
  EXPECT_TRUE(folder.file->Status().isDir);
}

TEST_F(FileStatusOnDisk, AFileHeldWithoutSharingIsAnotherCause) {
  // A share mode of 0 makes Windows refuse every other open while this handle exists. It is closed
  // right after the attempt, before the results are checked.
  HANDLE held = dir_.Hold(L"page.html", GENERIC_READ, 0);
  auto opened = OpenFile::Open(At("page.html"));
  ::CloseHandle(held);
  EXPECT_FALSE(opened.file);
  EXPECT_EQ(opened.cause, FailureCause::Other);  // a sharing violation: neither missing nor denied
}

TEST_F(FileStatusOnDisk, AFileBeingWrittenBySomeoneElseCanStillBeServed) {
  // Windows checks sharing in both directions. The writer permits other readers, but the open
  // under test must itself allow write sharing, or it would fail against this handle.
  HANDLE writer = dir_.Hold(L"page.html", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  auto opened = OpenFile::Open(At("page.html"));
  ::CloseHandle(writer);
  EXPECT_TRUE(opened.file);
}

TEST_F(FileStatusOnDisk, ReadAtTakesItsOffsetFromTheCallOnly) {
  std::string content;
  // The letter at an offset follows from the offset alone, as 'a' plus the offset modulo 26.
  // Offset 27 therefore holds 'b', and three bytes from there read "bcd".
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  dir_.Write(L"letters.txt", content);
  auto opened = OpenFile::Open(At("letters.txt"));
  ASSERT_TRUE(opened.file);
  const OpenFile& f = *opened.file;

  char buf[8];
  EXPECT_EQ(f.ReadAt(buf, 3, 27), 3);
  EXPECT_EQ(std::string(buf, 3), "bcd");
  // Reaching the end is not an error: two bytes remain, so 2 is returned, and reads starting at or
  // past the end return 0.
  EXPECT_EQ(f.ReadAt(buf, 8, content.size() - 2), 2) << "a short read at the end";
  EXPECT_EQ(f.ReadAt(buf, 8, content.size()), 0) << "at the end";
  EXPECT_EQ(f.ReadAt(buf, 8, content.size() + 100), 0) << "past the end";
  EXPECT_EQ(f.ReadAt(buf, 3, 0), 3) << "a read at the end moved nothing";
  EXPECT_EQ(std::string(buf, 3), "abc");

  // Readers on several threads share the handle and never each other's place.
  std::vector<std::thread> readers;
  // Each thread counts in its own slot, so no lock is needed, and the counts are read only after
  // all threads have been joined.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::string got(4096, '\0');
      for (int i = 0; i < 200; ++i) {
        // The modulus is 300000 - 4096 = 295904, so the last byte read is at most at offset
        // 299998. Every read can then be full, and a short one counts as wrong.
        std::uint64_t at = static_cast<std::uint64_t>((t * 7919 + i * 104729) % (content.size() - got.size()));
        if (f.ReadAt(got.data(), got.size(), at) != static_cast<std::int64_t>(got.size()) ||
            got != content.substr(at, got.size())) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_THAT(wrong, ::testing::Each(0));
}

// Windows cannot tell what is in memory: a loop reads the first step's
// worth of an open file itself, and hands every read past it on.
TEST_F(FileStatusOnDisk, ReadCachedReadsTheFirstStepAtOnceAndNoMore) {
  constexpr std::size_t kStep = 128 * 1024;
  std::string content;
  for (std::size_t i = 0; i < 3 * kStep; ++i) content += static_cast<char>('a' + (i * 31 + i / 97) % 26);
  dir_.Write(L"large.txt", content);
  struct Case {
    const char* what;
    std::vector<std::size_t> asked;  // one read after another, from the start
    std::vector<bool> atOnce;
  };
  const Case cases[] = {
      {"a small file", {1000}, {true}},
      {"a large file by steps", {kStep, kStep, kStep}, {true, false, false}},
      {"ranges within the first step, then one more byte", {100, 200, kStep - 300, 1}, {true, true, true, false}},
      {"a range, then a step past the first", {100, kStep, 50}, {true, false, true}},
  };
  for (const Case& c : cases) {
    auto opened = OpenFile::Open(At("large.txt"));
    ASSERT_TRUE(opened.file);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      std::string buf(c.asked[i], '\0');
      const std::int64_t n = opened.file->ReadCached(buf.data(), buf.size(), offset);
      if (c.atOnce[i]) {
        EXPECT_EQ(n, static_cast<std::int64_t>(buf.size())) << c.what << ", read " << i;
        EXPECT_EQ(buf, content.substr(offset, buf.size())) << c.what << ", read " << i;
      } else {
        EXPECT_EQ(n, OpenFile::kWouldWait) << c.what << ", read " << i;
      }
      offset += buf.size();
    }
  }
}

// An event loop may tie an open file's handle to its completion port. A
// read that the caller waits for must then leave nothing there: the port
// would hand its record, long gone with the call, to the loop as one of its
// own operations.
TEST_F(FileStatusOnDisk, ReadsTheCallerWaitsForStayOutOfTheHandlesPort) {
  dir_.Write(L"letters.txt", std::string(200'000, 'x'));
  auto opened = OpenFile::Open(At("letters.txt"));
  ASSERT_TRUE(opened.file);
  const OpenFile& f = *opened.file;
  HANDLE port = ::CreateIoCompletionPort(f.handle(), nullptr, 7, 1);
  ASSERT_NE(port, nullptr) << "an open file can be tied to a port, error " << ::GetLastError();
  char buf[4096];
  EXPECT_EQ(f.ReadAt(buf, sizeof buf, 0), static_cast<std::int64_t>(sizeof buf));
  EXPECT_EQ(f.ReadAt(buf, sizeof buf, 199'000), 1000);
  EXPECT_EQ(f.ReadAt(buf, sizeof buf, 200'000), 0) << "at the end";
  EXPECT_EQ(f.ReadCached(buf, sizeof buf, 4096), static_cast<std::int64_t>(sizeof buf));
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* record = nullptr;
  EXPECT_FALSE(::GetQueuedCompletionStatus(port, &bytes, &key, &record, 0)) << "a completion for key " << key;
  EXPECT_EQ(record, nullptr);
  ::CloseHandle(port);
}

TEST_F(FileStatusOnDisk, OffsetsAndSizesPastFourGigabytes) {
  // A sparse file: the space between is never written.
  constexpr std::uint64_t kFar = (5ull << 30) + 3;
  ASSERT_TRUE(WriteSparseFileEndingWith(dir_.wpath() + L"\\huge.bin", kFar, "far"));

  platform::FileStatus st = QueryStatus(At("huge.bin"));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.size, kFar + 3);
  auto opened = OpenFile::Open(At("huge.bin"));
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(opened.file->Status().size, kFar + 3);
  char buf[8] = {};
  EXPECT_EQ(opened.file->ReadAt(buf, sizeof buf, kFar - 1), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("\0far", 4));
}

TEST_F(FileStatusOnDisk, ListingAFolder) {
  dir_.Write(L"docs\\a.txt", "a");
  dir_.Write(L"docs\\\u00fcber.txt", "u");
  dir_.MakeFolder(L"docs\\sub");
  dir_.MakeFolder(L"empty");
  auto folder = OpenFile::Open(At("docs"));
  ASSERT_TRUE(folder.file);
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(folder.file->ReadDir(entries));
  // The listing promises no order, so the entries are sorted before being checked by position.
  // Names compare as bytes, and the UTF-8 form of the umlaut starts with 0xC3, which puts it after
  // "sub".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_FALSE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_EQ(entries[2].name, U8(u8"\u00fcber.txt"));

  // A second listing of the same open folder starts from the beginning again.
  std::vector<platform::DirEntry> again;
  // If the second call went on from where the first had stopped, it would find nothing instead of
  // three entries.
  ASSERT_TRUE(folder.file->ReadDir(again));
  EXPECT_EQ(again.size(), 3u);

  auto empty = OpenFile::Open(At("empty"));
  ASSERT_TRUE(empty.file);
  std::vector<platform::DirEntry> none;
  // An empty folder is a success with no entries, so callers must tell failure by the return value
  // and not by an empty list.
  EXPECT_TRUE(empty.file->ReadDir(none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quillet::windows_testing
