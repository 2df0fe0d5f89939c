/*
 * Threads each waiting connection into one of six doubly linked lists through pointers the
 * connection itself carries, so no move allocates. Start appends at the back, and RunOut pops from
 * each front until it meets one with time left. This needs callers to pass times that never go
 * backwards, or an expired entry could sit behind a later one.
 */
#include "platform/net/deadlines.h"

namespace platform::net {

Deadlines::Deadlines(const TimeLimits& limits) : limits_(limits) {}

Deadlines::~Deadlines() {
  for (List& list : lists_) {
    while (list.front != nullptr) Unlink(*list.front);
  }
}

// A first head stays where its connection's first wait put it: every entry
// of that list then still has the connection's start plus the head limit as
// its deadline, in the order connections came.
std::size_t Deadlines::ListOf(Wait wait) {
  switch (wait) {
    case Wait::None:
    case Wait::FirstRequest:
    case Wait::FirstHead: return 0;
    case Wait::Head: return 1;
    case Wait::Idle: return 2;
    case Wait::Body: return 3;
    case Wait::Send: return 4;
    case Wait::Linger: return 5;
  }
  return 0;
}

std::chrono::milliseconds Deadlines::LimitOf(Wait wait) const {
  switch (wait) {
    case Wait::FirstRequest:
    case Wait::FirstHead:
    case Wait::Head: return limits_.head;
    case Wait::Idle: return limits_.idle;
    case Wait::Body: return limits_.bodyStall;
    case Wait::Send: return limits_.sendStall;
    case Wait::Linger: return limits_.linger;
    case Wait::None: break;
  }
  return limits_.idle;
}

void Deadlines::Unlink(Watched& w) {
  if (w.wait_ == Wait::None) return;
  // Found from the old wait, so this must come before wait_ is cleared.
  List& list = lists_[ListOf(w.wait_)];
  (w.prev_ ? w.prev_->next_ : list.front) = w.next_;
  (w.next_ ? w.next_->prev_ : list.back) = w.prev_;
  w.prev_ = w.next_ = nullptr;
  w.wait_ = Wait::None;
  --watched_;
}

void Deadlines::Start(Watched& w, Wait wait, TimePoint now) {
  Unlink(w);
  if (wait == Wait::None) return;
  List& list = lists_[ListOf(wait)];
  w.since_ = now;
  w.wait_ = wait;
  w.prev_ = list.back;
  w.next_ = nullptr;
  (list.back ? list.back->next_ : list.front) = &w;
  list.back = &w;
  ++watched_;
}

void Deadlines::HeadBegun(Watched& w) {
  // Both kinds share list 0 and one limit, so no relinking is needed.
  if (w.wait_ == Wait::FirstRequest) w.wait_ = Wait::FirstHead;
}

void Deadlines::Stop(Watched& w) { Unlink(w); }

void Deadlines::RunOut(TimePoint now) {
  for (std::size_t i = 0; i < kLists; ++i) {
    List& list = lists_[i];
    // With a 100 ms limit, a wait begun at 500 ends at 600, not 599.
    while (list.front != nullptr && list.front->since_ + LimitOf(list.front->wait_) <= now) {
      Watched& w = *list.front;
      const Wait wait = w.wait_;
      // Unlinked first, so the callback can start a new wait; w is not touched afterwards.
      Unlink(w);
      w.OnTimeLimit(wait);
    }
  }
}

}  // namespace platform::net
