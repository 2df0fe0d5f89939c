// The turn of an event loop on the plain path: the turn's log lines are
// written before its sends leave, and a connection whose sends keep bringing
// more lets the loop's other work in.
#include "platform/net/loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace platform::net {
namespace {

struct Recorder final : QueuedSend {
  Recorder(Loop& l, std::vector<std::string>& e, int more) : loop(l), events(e), again(more) {}
  void SendQueued() override {
    events.push_back("send");
    if (again-- > 0) loop.QueueSend(*this, nullptr);
  }
  Loop& loop;
  std::vector<std::string>& events;
  int again;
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
  boost::asio::io_context io(1);
  std::vector<std::string> events;
  Loop loop(io, TimeLimits{}, false, [](std::string_view) {});
  Recorder endless(loop, events, 1'000'000);
  loop.QueueSend(endless, nullptr);
  boost::asio::post(io, [&] { events.push_back("other work"); });
  io.run_one();
  io.run_one();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "other work");
  EXPECT_LT(events.size(), 100u);
}

}  // namespace
}  // namespace platform::net
