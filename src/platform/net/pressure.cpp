#include "platform/net/pressure.h"

#include <algorithm>
#include <chrono>

namespace platform::net {

namespace {

// A new connection counts as silent only once it has had time to speak:
// one accepted a moment ago may have its request waiting unread, and it is
// most likely the very client that room is being made for. It has this
// long, or this share of the head limit where that is shorter. (The load
// suite reads both from here.)
constexpr std::chrono::milliseconds kTimeToSpeak{1000};
constexpr int kHeadShareToSpeak = 4;

}  // namespace

std::size_t EndIdle(Deadlines& deadlines, std::size_t count, TimePoint now) {
  const auto grace = std::min<std::chrono::milliseconds>(kTimeToSpeak, deadlines.limits().head / kHeadShareToSpeak);
  std::size_t ended = 0;
  while (ended < count) {
    Watched* w = deadlines.Front(Wait::Idle);
    if (w == nullptr) break;
    deadlines.Stop(*w);
    w->OnTimeLimit(Wait::Idle);
    ++ended;
  }
  // New connections share their list with first heads under way, which are
  // passed over: this walks past at most as many connections as are in the
  // middle of a first head, and runs only when descriptors have run out.
  Watched* w = deadlines.Front(Wait::FirstRequest);
  while (ended < count && w != nullptr && w->waitingSince() + grace <= now) {
    Watched* next = Deadlines::Next(*w);
    if (w->waiting() == Wait::FirstRequest) {
      deadlines.Stop(*w);
      w->OnTimeLimit(Wait::FirstRequest);
      ++ended;
    }
    w = next;
  }
  return ended;
}

void ShedLargestHead(Deadlines& deadlines) {
  Watched* largest = nullptr;
  std::size_t most = 0;
  for (Wait wait : {Wait::Head, Wait::FirstHead}) {
    for (Watched* w = deadlines.Front(wait); w != nullptr; w = Deadlines::Next(*w)) {
      if (const std::size_t held = w->HeldBytes(); held > most) {
        most = held;
        largest = w;
      }
    }
  }
  if (largest == nullptr) return;
  deadlines.Stop(*largest);
  largest->ShedHead();
}

}  // namespace platform::net
