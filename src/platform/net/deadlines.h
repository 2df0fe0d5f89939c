// The time limits of one event loop's connections. Each connection waits in
// at most one list, one list per kind of wait; every entry of a list has the
// same limit and was put at its end when its wait began, so the earliest
// deadline is always at the front and every move is O(1), whatever order
// clients act in. The loop looks at the fronts once a tick, instead of a
// timer per connection: idle connections are many and should cost next to
// nothing.
//
// The time is always an argument: the lists never read a clock, so tests set
// it instead of sleeping.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "platform/net/time_limits.h"

namespace platform::net {

using TimePoint = std::chrono::steady_clock::time_point;

enum class Wait {
  None,
  FirstRequest,  // a new connection that has sent nothing yet
  FirstHead,     // a new connection whose first head has begun: timed from the connection's start
  Head,          // the rest of a later head, timed from its first byte
  Idle,          // a kept-alive connection between requests
  Body,          // the next piece of a body
  Send,          // room to send in
  Linger,        // the last response is out; input is dropped until the client closes
};

class Deadlines;

// What a connection carries to be kept in a list.
class Watched {
 public:
  // The limit of `wait` ran out, or was cut short to make room; the
  // connection is already out of its list.
  virtual void OnTimeLimit(Wait wait) = 0;
  // Memory held for a head still arriving, and the answer that lets it go
  // (asked by the pressure policy).
  virtual std::size_t HeldBytes() const = 0;
  virtual void ShedHead() = 0;

  Wait waiting() const { return wait_; }
  // When the current wait began (for a first head: when the connection did).
  TimePoint waitingSince() const { return since_; }

 protected:
  virtual ~Watched() = default;

 private:
  friend class Deadlines;
  Watched* prev_ = nullptr;
  Watched* next_ = nullptr;
  TimePoint since_;
  Wait wait_ = Wait::None;
};

class Deadlines {
 public:
  explicit Deadlines(const TimeLimits& limits);
  // Every connection still waiting is let go, so that none points into these
  // lists once they are gone.
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // `w` waits as `wait` from `now`, leaving the list it was in.
  void Start(Watched& w, Wait wait, TimePoint now);
  // A new connection's first head has begun: it keeps its place and its
  // deadline, counted from the connection's start, so one that waits long
  // before its first byte gains nothing.
  void HeadBegun(Watched& w);
  // `w` waits no more.
  void Stop(Watched& w);
  // Ends every wait whose limit has run out by `now`, the earliest first.
  void RunOut(TimePoint now);

  bool Empty() const { return watched_ == 0; }
  const TimeLimits& limits() const { return limits_; }

  // The connections that wait as `wait` (FirstRequest and FirstHead share
  // one list), earliest deadline first, for the pressure policy.
  Watched* Front(Wait wait) const { return lists_[ListOf(wait)].front; }
  static Watched* Next(const Watched& w) { return w.next_; }

 private:
  struct List {
    Watched* front = nullptr;
    Watched* back = nullptr;
  };
  static constexpr std::size_t kLists = 6;

  static std::size_t ListOf(Wait wait);
  std::chrono::milliseconds LimitOf(Wait wait) const;
  void Unlink(Watched& w);

  const TimeLimits limits_;
  std::array<List, kLists> lists_{};
  std::size_t watched_ = 0;
};

}  // namespace platform::net
