#include "platform/http/deadlines.h"

#include <algorithm>

#include "platform/os/coarse_clock.h"

namespace platform::http {

namespace {
thread_local Deadlines* current = nullptr;
}  // namespace

Deadlines::Deadlines(boost::asio::io_context& loop, const TimeLimits& limits)
    : limits_(limits), timer_(loop), previous_(current) {
  current = this;
}

// Connections can outlive their loop's lists (the loop stopped while they
// waited): each is let go here, so that none points into these lists later.
Deadlines::~Deadlines() {
  for (List& list : lists_) {
    while (list.front != nullptr) Unlink(*list.front);
  }
  current = previous_;
}

Deadlines* Deadlines::Current() { return current; }

std::chrono::milliseconds Deadlines::LimitOf(Wait wait) const {
  switch (wait) {
    case Wait::FirstRequest:
    case Wait::Head: return limits_.head;
    case Wait::Idle: return limits_.idle;
    case Wait::Body: return limits_.bodyStall;
    case Wait::Send: return limits_.sendStall;
    case Wait::None: break;
  }
  return limits_.idle;
}

void Deadlines::Unlink(Watched& w) {
  if (w.wait_ == Wait::None) return;
  List& list = lists_[static_cast<std::size_t>(w.wait_)];
  (w.prev_ ? w.prev_->next_ : list.front) = w.next_;
  (w.next_ ? w.next_->prev_ : list.back) = w.prev_;
  w.prev_ = w.next_ = nullptr;
  w.wait_ = Wait::None;
  --watched_;
}

void Deadlines::Start(Watched& w, Wait wait) {
  Unlink(w);
  if (wait == Wait::None) return;
  w.deadline_ = CoarseSteadyNow() + LimitOf(wait);
  Insert(w, wait);
}

void Deadlines::Continue(Watched& w, Wait wait) {
  const auto deadline = w.deadline_;
  Unlink(w);
  if (wait == Wait::None) return;
  w.deadline_ = deadline;
  Insert(w, wait);
}

// In deadline order. A wait started now goes last at once; one that keeps an
// earlier deadline walks back past the few that began after it.
void Deadlines::Insert(Watched& w, Wait wait) {
  List& list = lists_[static_cast<std::size_t>(wait)];
  Watched* after = list.back;
  while (after != nullptr && after->deadline_ > w.deadline_) after = after->prev_;
  w.wait_ = wait;
  w.prev_ = after;
  w.next_ = after ? after->next_ : list.front;
  (w.next_ ? w.next_->prev_ : list.back) = &w;
  (after ? after->next_ : list.front) = &w;
  ++watched_;
  Schedule();
}

void Deadlines::Stop(Watched& w) { Unlink(w); }

std::size_t Deadlines::EndIdle(std::size_t count) {
  // A new connection counts as silent only once it has had time to speak:
  // one accepted a moment ago may have its request waiting unread, and it is
  // most likely the very client that room is being made for.
  const auto grace = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), limits_.head / 4);
  const auto silentSince = CoarseSteadyNow() - grace;
  std::size_t ended = 0;
  for (Wait wait : {Wait::Idle, Wait::FirstRequest}) {
    List& list = lists_[static_cast<std::size_t>(wait)];
    while (ended < count && list.front != nullptr) {
      Watched& w = *list.front;
      if (wait == Wait::FirstRequest && w.deadline_ - limits_.head > silentSince) break;
      Unlink(w);
      w.OnTimeLimit(wait);
      ++ended;
    }
  }
  return ended;
}

void Deadlines::ShedLargestHead() {
  Watched* largest = nullptr;
  std::size_t most = 0;
  for (Wait wait : {Wait::Head, Wait::FirstRequest}) {
    for (Watched* w = lists_[static_cast<std::size_t>(wait)].front; w != nullptr; w = w->next_) {
      if (const std::size_t held = w->HeldBytes(); held > most) {
        most = held;
        largest = w;
      }
    }
  }
  if (largest == nullptr) return;
  Unlink(*largest);
  largest->ShedHead();
}

void Deadlines::Schedule() {
  if (ticking_ || watched_ == 0) return;
  ticking_ = true;
  timer_.expires_after(limits_.tick);
  timer_.async_wait([this](boost::system::error_code ec) {
    ticking_ = false;
    if (!ec) Tick();
  });
}

void Deadlines::Tick() {
  const auto now = CoarseSteadyNow();
  for (std::size_t i = 1; i < kWaits; ++i) {
    List& list = lists_[i];
    while (list.front != nullptr && list.front->deadline_ <= now) {
      Watched& w = *list.front;
      const Wait wait = w.wait_;
      Unlink(w);
      w.OnTimeLimit(wait);
    }
  }
  Schedule();
}

}  // namespace platform::http
