// The per-loop lists of waiting connections: who goes first when room is
// needed, which head is refused when memory runs short, and that limits run
// out in the order the waits began.
#include "platform/http/deadlines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/os/coarse_clock.h"

namespace platform::http {
namespace {

struct Fake final : Watched {
  Fake(std::string n, std::vector<std::string>& log, std::size_t held = 0)
      : name(std::move(n)), events(log), bytes(held) {}
  void OnTimeLimit(Wait) override { events.push_back(name); }
  std::size_t HeldBytes() const override { return bytes; }
  void ShedHead() override { events.push_back("shed " + name); }

  std::string name;
  std::vector<std::string>& events;
  std::size_t bytes;
};

TEST(Deadlines, RoomIsMadeFromIdleConnectionsFirstThenSilentOnesOldestFirst) {
  boost::asio::io_context loop;  // never run: no limit runs out here
  TimeLimits limits;
  limits.head = std::chrono::milliseconds(1000);  // a new connection speaks within 250 ms
  Deadlines lists(loop, limits);
  std::vector<std::string> ended;
  Fake fresh1("fresh1", ended), idle1("idle1", ended), head("head", ended), idle2("idle2", ended),
      fresh2("fresh2", ended), sending("sending", ended), idle3("idle3", ended);
  lists.Start(fresh1, Wait::FirstRequest);
  lists.Start(idle1, Wait::Idle);
  lists.Start(head, Wait::Head);
  lists.Start(idle2, Wait::Idle);
  lists.Start(fresh2, Wait::FirstRequest);
  lists.Start(sending, Wait::Send);
  lists.Start(idle3, Wait::Idle);
  lists.Start(idle1, Wait::Idle);  // idle again after another request: now the newest
  lists.Stop(idle3);               // a request came
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Accepted a moment ago: its request may be waiting unread.
  Fake justAccepted("just accepted", ended);
  lists.Start(justAccepted, Wait::FirstRequest);

  EXPECT_EQ(lists.EndIdle(3), 3u);
  EXPECT_EQ(ended, (std::vector<std::string>{"idle2", "idle1", "fresh1"}));
  EXPECT_EQ(lists.EndIdle(10), 1u);  // connections busy with a request stay
  EXPECT_EQ(ended.back(), "fresh2");
  EXPECT_EQ(fresh2.waiting(), Wait::None);
  EXPECT_EQ(justAccepted.waiting(), Wait::FirstRequest);
  lists.Stop(justAccepted);
  EXPECT_EQ(head.waiting(), Wait::Head);
  EXPECT_EQ(sending.waiting(), Wait::Send);
  lists.Stop(head);
  lists.Stop(sending);
}

TEST(Deadlines, TheHeadHoldingTheMostIsShed) {
  boost::asio::io_context loop;
  Deadlines lists(loop);
  std::vector<std::string> events;
  Fake small("small", events, 4096), large("large", events, 900 << 10), idle("idle", events, 0),
      medium("medium", events, 300 << 10);
  lists.Start(small, Wait::Head);
  lists.Start(large, Wait::Head);
  lists.Start(idle, Wait::Idle);
  lists.Start(medium, Wait::FirstRequest);
  lists.ShedLargestHead();
  lists.ShedLargestHead();
  EXPECT_EQ(events, (std::vector<std::string>{"shed large", "shed medium"}));
  EXPECT_EQ(large.waiting(), Wait::None);
  lists.Stop(small);
  lists.Stop(idle);
}

TEST(Deadlines, LimitsRunOutInTheOrderTheWaitsBegan) {
  boost::asio::io_context loop;
  TimeLimits shortLimits;
  shortLimits.bodyStall = std::chrono::milliseconds(20);
  shortLimits.tick = std::chrono::milliseconds(2);
  Deadlines lists(loop, shortLimits);
  std::vector<std::string> ended;
  Fake a("a", ended), b("b", ended), c("c", ended);
  lists.Start(a, Wait::Body);
  lists.Start(b, Wait::Body);
  lists.Start(c, Wait::Body);
  lists.Start(a, Wait::Body);  // a piece of a's body came: its wait begins again
  lists.Stop(c);
  loop.run();  // the loop ends once no connection waits
  EXPECT_EQ(ended, (std::vector<std::string>{"b", "a"}));
}

// A new connection's first head keeps the deadline it got at the start, and
// takes its place ahead of heads that began after the connection did.
TEST(Deadlines, AFirstHeadKeepsTheConnectionsDeadline) {
  boost::asio::io_context loop;
  TimeLimits shortLimits;
  shortLimits.head = std::chrono::milliseconds(30);
  shortLimits.tick = std::chrono::milliseconds(2);
  Deadlines lists(loop, shortLimits);
  std::vector<std::string> ended;
  Fake early("connected first", ended), later("head begun later", ended);
  lists.Start(early, Wait::FirstRequest);
  // Deadlines are read off a clock that moves a tick at a time: "later" must
  // begin on a later reading, or the two deadlines tie.
  const auto connected = CoarseSteadyNow();
  while (CoarseSteadyNow() <= connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  lists.Start(later, Wait::Head);
  lists.Continue(early, Wait::Head);  // its first byte came only now
  EXPECT_EQ(early.waiting(), Wait::Head);
  loop.run();
  EXPECT_EQ(ended, (std::vector<std::string>{"connected first", "head begun later"}));
}

}  // namespace
}  // namespace platform::http
