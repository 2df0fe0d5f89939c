// The per-loop lists of waiting connections, with the time set by the test:
// limits run out in the order the waits began, a new connection's first head
// keeps the connection's deadline, and when the process runs short, room is
// made from idle connections first and the largest head is refused.
#include "platform/net/deadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/pressure.h"

namespace platform::net {
namespace {

using std::chrono::milliseconds;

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

const TimePoint kStart{std::chrono::hours(1)};

TimeLimits Limits(milliseconds head, milliseconds body = milliseconds(30'000)) {
  TimeLimits limits;
  limits.head = head;
  limits.bodyStall = body;
  return limits;
}

TEST(Deadlines, LimitsRunOutInTheOrderTheWaitsBeganAndNotBefore) {
  Deadlines lists(Limits(milliseconds(1000), milliseconds(20)));
  std::vector<std::string> ended;
  Fake a("a", ended), b("b", ended), c("c", ended), idle("idle", ended);
  lists.Start(a, Wait::Body, kStart);
  lists.Start(b, Wait::Body, kStart + milliseconds(5));
  lists.Start(c, Wait::Body, kStart + milliseconds(6));
  lists.Start(idle, Wait::Idle, kStart);
  lists.Start(a, Wait::Body, kStart + milliseconds(10));  // a piece of a's body came: its wait begins again
  lists.Stop(c);

  lists.RunOut(kStart + milliseconds(24));
  EXPECT_TRUE(ended.empty()) << "no limit has run out yet";
  lists.RunOut(kStart + milliseconds(25));
  EXPECT_EQ(ended, (std::vector<std::string>{"b"}));
  lists.RunOut(kStart + milliseconds(30));
  EXPECT_EQ(ended, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(a.waiting(), Wait::None);
  EXPECT_EQ(idle.waiting(), Wait::Idle);
  lists.Stop(idle);
  EXPECT_TRUE(lists.Empty());
}

// A first head that begins late is timed from its connection's start, and
// takes its place ahead of heads that began after the connection did,
// whatever order the first bytes come in.
TEST(Deadlines, AFirstHeadKeepsTheConnectionsDeadline) {
  Deadlines lists(Limits(milliseconds(30)));
  std::vector<std::string> ended;
  Fake early("connected first", ended), second("connected second", ended), later("head begun later", ended);
  lists.Start(early, Wait::FirstRequest, kStart);
  lists.Start(second, Wait::FirstRequest, kStart + milliseconds(1));
  lists.Start(later, Wait::Head, kStart + milliseconds(5));
  lists.HeadBegun(second);  // first bytes newest first
  lists.HeadBegun(early);
  EXPECT_EQ(early.waiting(), Wait::FirstHead);
  EXPECT_EQ(early.waitingSince(), kStart);

  lists.RunOut(kStart + milliseconds(30));
  EXPECT_EQ(ended, (std::vector<std::string>{"connected first"}));
  lists.RunOut(kStart + milliseconds(35));
  EXPECT_EQ(ended, (std::vector<std::string>{"connected first", "connected second", "head begun later"}));
}

TEST(Deadlines, ConnectionsStillWaitingAreLetGoWhenTheListsEnd) {
  std::vector<std::string> ended;
  Fake a("a", ended);
  {
    Deadlines lists(Limits(milliseconds(30)));
    lists.Start(a, Wait::Idle, kStart);
  }
  EXPECT_EQ(a.waiting(), Wait::None);
  EXPECT_TRUE(ended.empty());
}

TEST(Pressure, RoomIsMadeFromIdleConnectionsFirstThenSilentOnesOldestFirst) {
  Deadlines lists(Limits(milliseconds(1000)));  // a new connection speaks within 250 ms
  std::vector<std::string> ended;
  Fake fresh1("fresh1", ended), idle1("idle1", ended), head("head", ended), idle2("idle2", ended),
      speaking("speaking", ended), fresh2("fresh2", ended), sending("sending", ended), idle3("idle3", ended);
  lists.Start(fresh1, Wait::FirstRequest, kStart);
  lists.Start(idle1, Wait::Idle, kStart);
  lists.Start(head, Wait::Head, kStart);
  lists.Start(idle2, Wait::Idle, kStart);
  lists.Start(speaking, Wait::FirstRequest, kStart);
  lists.Start(fresh2, Wait::FirstRequest, kStart);
  lists.Start(sending, Wait::Send, kStart);
  lists.Start(idle3, Wait::Idle, kStart);
  lists.Start(idle1, Wait::Idle, kStart + milliseconds(1));  // idle again after another request: now the newest
  lists.Stop(idle3);                                         // a request came
  lists.HeadBegun(speaking);                                 // in the middle of its first head
  // Accepted a moment ago: its request may be waiting unread.
  Fake justAccepted("just accepted", ended);
  lists.Start(justAccepted, Wait::FirstRequest, kStart + milliseconds(300));

  const TimePoint now = kStart + milliseconds(300);
  EXPECT_EQ(EndIdle(lists, 3, now), 3u);
  EXPECT_EQ(ended, (std::vector<std::string>{"idle2", "idle1", "fresh1"}));
  EXPECT_EQ(EndIdle(lists, 10, now), 1u);  // connections busy with a request stay
  EXPECT_EQ(ended.back(), "fresh2");
  EXPECT_EQ(fresh2.waiting(), Wait::None);
  EXPECT_EQ(justAccepted.waiting(), Wait::FirstRequest);
  EXPECT_EQ(speaking.waiting(), Wait::FirstHead);
  EXPECT_EQ(head.waiting(), Wait::Head);
  EXPECT_EQ(sending.waiting(), Wait::Send);
  for (Fake* f : {&justAccepted, &speaking, &head, &sending}) lists.Stop(*f);
}

TEST(Pressure, TheHeadHoldingTheMostIsShed) {
  Deadlines lists(Limits(milliseconds(30'000)));
  std::vector<std::string> events;
  Fake small("small", events, 4096), large("large", events, 900 << 10), idle("idle", events, 0),
      medium("medium", events, 300 << 10);
  lists.Start(small, Wait::Head, kStart);
  lists.Start(large, Wait::Head, kStart);
  lists.Start(idle, Wait::Idle, kStart);
  lists.Start(medium, Wait::FirstRequest, kStart);
  lists.HeadBegun(medium);
  ShedLargestHead(lists);
  ShedLargestHead(lists);
  EXPECT_EQ(events, (std::vector<std::string>{"shed large", "shed medium"}));
  EXPECT_EQ(large.waiting(), Wait::None);
  lists.Stop(small);
  lists.Stop(idle);
}

}  // namespace
}  // namespace platform::net
