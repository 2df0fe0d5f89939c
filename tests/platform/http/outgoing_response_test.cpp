// What a response puts on the wire, batch by batch: the head and the body's
// texts and file regions in order, whatever part of each batch a send takes,
// and never a byte the file does not hold.
#ifndef _WIN32
#include "platform/http/outgoing_response.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/os/open_file.h"

namespace platform::http {
namespace {

class Outgoing : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quillet-outgoing-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  // A file of `size` bytes that differ from their neighbours, opened the way
  // a response holds it.
  void MakeFile(std::size_t size) {
    content_.resize(size);
    std::mt19937 random(7);
    for (char& c : content_) c = static_cast<char>('a' + random() % 26);
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, content_.data(), size), static_cast<ssize_t>(size));
    ::close(fd);
    answer_.file = OpenFile::Open(path_).file;
    ASSERT_TRUE(answer_.file);
    answer_.fileSize = size;
  }

  // Takes batches until the response is done or fails, each send taking at
  // most `room` bytes; `between` runs after the first send.
  OutgoingResponse::Next Drain(OutgoingResponse& out, std::string& wire, std::size_t room,
                               const std::function<void()>& between = {}) {
    bool first = true;
    for (;;) {
      OutgoingResponse::Next next = out.Gather();
      if (next != OutgoingResponse::Next::Send) return next;
      std::size_t sent = 0;
      for (const auto& b : out.Buffers()) {
        std::size_t take = std::min(b.size(), room - sent);
        wire.append(static_cast<const char*>(b.data()), take);
        sent += take;
        if (sent == room) break;
      }
      out.Sent(sent);
      if (first && between) between();
      first = false;
    }
  }

  std::string path_;
  std::string content_;
  Response answer_;
  std::string head_ = "HTTP/1.1 200 OK\r\n\r\n";
};

TEST_F(Outgoing, EveryMixOfPiecesComesOutWholeAndInOrderWhateverEachSendTakes) {
  MakeFile(3 * 1024 * 1024 + 5);
  struct Region {
    std::uint64_t offset, length;
  };
  // Regions in the mapped start, across its end, and past it, which are
  // read in steps.
  const std::vector<Region> all = {{0, 100},     {4096, 4096},         {1048500, 200},
                                   {2000000, 1}, {3 * 1024 * 1024, 5}, {0, 3 * 1024 * 1024 + 5},
                                   {999999, 300000}};
  const std::vector<Region> few(all.begin(), all.begin() + 5);
  struct Case {
    std::size_t room;  // the most one send takes
    const std::vector<Region>* regions;
  } cases[] = {{std::size_t{1} << 30, &all}, {65536, &all}, {1000, &all}, {7, &few}, {1, &few}};
  for (const Case& c : cases) {
    answer_.body.clear();
    std::string want = head_;
    for (const Region& r : *c.regions) {
      answer_.body.push_back(BodyPiece::Text("--part\r\n"));
      want += "--part\r\n";
      answer_.body.push_back(BodyPiece::FileRegion(r.offset, r.length));
      want += content_.substr(r.offset, r.length);
    }
    OutgoingResponse out;
    out.Start(head_, answer_, true);
    std::string wire;
    ASSERT_EQ(Drain(out, wire, c.room), OutgoingResponse::Next::Done) << c.room;
    EXPECT_TRUE(wire == want) << "sends of " << c.room << " bytes: " << wire.size() << " of " << want.size();
  }
}

TEST_F(Outgoing, AHeadWithoutItsBodyLeavesTheBodyOut) {
  MakeFile(1000);
  answer_.body.push_back(BodyPiece::FileRegion(0, 1000));
  OutgoingResponse out;
  out.Start(head_, answer_, false);
  std::string wire;
  ASSERT_EQ(Drain(out, wire, 5), OutgoingResponse::Next::Done);
  EXPECT_EQ(wire, head_);
}

// A file cut while its response goes out: what arrives is the file's own
// bytes up to the cut, and then the response fails instead of going on with
// bytes the file no longer holds.
TEST_F(Outgoing, AFileCutMidResponseEndsItAtTheCut) {
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t offset, length;
    std::size_t firstSend;  // bytes out before the cut
    std::uint64_t cut;
  } cases[] = {
      {"in the mapped start", 300'000, 0, 300'000, 100'000, 150'001},
      {"read in steps", 3 * 1024 * 1024, 2 * 1024 * 1024, 1024 * 1024, 200'000, 2 * 1024 * 1024 + 200'000},
      {"cut before what was already read", 3 * 1024 * 1024, 2 * 1024 * 1024, 1024 * 1024, 1000,
       2 * 1024 * 1024 + 10},
  };
  for (const Case& c : cases) {
    MakeFile(c.size);
    answer_.body.assign(1, BodyPiece::FileRegion(c.offset, c.length));
    OutgoingResponse out;
    out.Start(head_, answer_, true);
    std::string wire;
    std::size_t room = head_.size() + c.firstSend;
    auto cut = [&] {
      ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(c.cut)), 0);
      room = std::size_t{1} << 30;
    };
    EXPECT_EQ(Drain(out, wire, room, cut), OutgoingResponse::Next::Failed) << c.what;
    ASSERT_GE(wire.size(), head_.size());
    std::string body = wire.substr(head_.size());
    // Bytes read before the cut were the file's then; none lies past what it
    // held when it was read, and none is made up.
    EXPECT_TRUE(body == content_.substr(c.offset, body.size())) << c.what;
    EXPECT_LT(body.size(), c.length) << c.what;
    if (c.firstSend >= 100'000) {
      EXPECT_EQ(c.offset + body.size(), c.cut) << c.what;
    }
  }
}

}  // namespace
}  // namespace platform::http
#endif
