// The turn of an event loop on the plain path: the turn's log lines are
// written before its sends leave, and a connection whose sends keep bringing
// more lets the loop's other work in.
#include "platform/net/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace platform::net {
namespace {

// Each send goes whole at once and brings `more` sends after it, one at a
// time: requests sent one after another, or the parts of a download.
struct Recorder final : QueuedSend {
  Recorder(Loop& l, std::vector<std::string>& e, int more, std::size_t size = 300, std::string n = "send")
      : loop(l), events(e), again(more), bytes(size), name(std::move(n)) {}
  std::size_t SendQueued() override {
    events.push_back(name);
    if (again-- > 0) loop.QueueSend(*this, nullptr);
    return bytes;
  }
  Loop& loop;
  std::vector<std::string>& events;
  int again;
  std::size_t bytes;
  std::string name;
};

// A loop whose log lines go nowhere, on a context of its own.
struct QuietLoop {
  boost::asio::io_context io{1};
  Loop loop{io, TimeLimits{}, false, [](std::string_view) {}};
};

TEST(Loop, TheTurnsLogLinesAreWrittenBeforeItsSendsLeave) {
  boost::asio::io_context io(1);
  std::vector<std::string> events;
  // Each write of lines, without their "YYYY/MM/DD HH:MM:SS " prefixes.
  Loop loop(io, TimeLimits{}, false, [&](std::string_view lines) {
    std::string text = "log";
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      text += " " + std::string(lines.substr(at + 20, end - at - 20));
      at = end + 1;
    }
    events.push_back(text);
  });
  Recorder a(loop, events, 0), b(loop, events, 1);
  loop.log().Line("a's line");
  loop.QueueSend(a, nullptr);
  loop.log().Line("b's line");
  loop.QueueSend(b, nullptr);
  EXPECT_TRUE(events.empty()) << "nothing leaves before the turn ends";
  io.poll();
  // b's second send is its next response, whose line is written first too.
  EXPECT_EQ(events, (std::vector<std::string>{"log a's line b's line", "send", "send", "send"}));
}

TEST(Loop, ASendThatKeepsBringingMoreLetsTheLoopsOtherWorkIn) {
  QuietLoop q;
  std::vector<std::string> events;
  Recorder endless(q.loop, events, 1'000'000);
  q.loop.QueueSend(endless, nullptr);
  boost::asio::post(q.io, [&] { events.push_back("other work"); });
  q.io.run_one();
  q.io.run_one();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "other work");
  EXPECT_LT(events.size(), 100u);
}

// A file read from memory brings its next part at once, and a part of
// 128 KiB takes the socket about as long as a few hundred small answers:
// the loop's other connections come in after a part or two, while a burst of
// small pipelined answers still goes in one go.
TEST(Loop, ADownloadLetsTheOtherConnectionsInAfterAFewPartsNotAfterEveryRound) {
  QuietLoop q;
  std::vector<std::string> events;
  Recorder download(q.loop, events, 1'000, 128 * 1024, "part");
  Recorder small(q.loop, events, 0, 300, "small");
  q.loop.QueueSend(download, nullptr);
  q.loop.QueueSend(small, nullptr);
  boost::asio::post(q.io, [&] { events.push_back("other work"); });
  q.io.run_one();
  q.io.run_one();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "other work");
  EXPECT_LE(std::count(events.begin(), events.end(), "part"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "small"), 1);

  QuietLoop other;
  std::vector<std::string> burst;
  Recorder pipelined(other.loop, burst, 10, 300);
  other.loop.QueueSend(pipelined, nullptr);
  other.io.run_one();
  EXPECT_EQ(burst.size(), 11u) << "small answers one after another go in one go";
}

}  // namespace
}  // namespace platform::net
