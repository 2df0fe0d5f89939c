// The time limits of one event loop's connections. Each connection waits in
// at most one list, one list per kind of wait; every entry of a list has the
// same limit and was put at its end when its wait began, so the earliest
// deadline is always at the front and a connection moves in O(1). One timer
// per loop looks at the fronts, instead of a timer per connection: idle
// connections are many and should cost next to nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/time_limits.h"

namespace platform::http {

enum class Wait {
  None,
  FirstRequest,  // a new connection that has sent no complete head yet
  Head,          // the rest of a head
  Idle,          // a kept-alive connection between requests
  Body,          // the next piece of a body
  Send,          // room to send in
};

class Deadlines;

// What a connection carries to be kept in a list.
class Watched {
 public:
  // The limit of `wait` ran out; the connection is already out of its list.
  virtual void OnTimeLimit(Wait wait) = 0;
  // Memory held for a head still arriving, and the answer that lets it go.
  virtual std::size_t HeldBytes() const = 0;
  virtual void ShedHead() = 0;
  Wait waiting() const { return wait_; }

 protected:
  virtual ~Watched() = default;

 private:
  friend class Deadlines;
  Watched* prev_ = nullptr;
  Watched* next_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  Wait wait_ = Wait::None;
};

class Deadlines {
 public:
  explicit Deadlines(boost::asio::io_context& loop, const TimeLimits& limits = CurrentTimeLimits());
  ~Deadlines();

  // The lists of the loop running on this thread (null on other threads).
  static Deadlines* Current();

  // `w` waits as `wait` from now, leaving the list it was in.
  void Start(Watched& w, Wait wait);
  // `w` waits as `wait` until the deadline it has now (a new connection
  // whose first head has begun: that head is timed from the connection's
  // start).
  void Continue(Watched& w, Wait wait);
  // `w` waits no more.
  void Stop(Watched& w);
  // Ends up to `count` connections that hold a descriptor while waiting for
  // nothing in particular, idle ones first, the oldest first: at the
  // descriptor limit they make room for new clients. The number ended.
  std::size_t EndIdle(std::size_t count);
  // Refuses the head that holds the most memory of those still arriving.
  void ShedLargestHead();

 private:
  static constexpr std::size_t kWaits = 6;
  struct List {
    Watched* front = nullptr;
    Watched* back = nullptr;
  };

  void Unlink(Watched& w);
  void Insert(Watched& w, Wait wait);
  std::chrono::milliseconds LimitOf(Wait wait) const;
  void Tick();
  void Schedule();

  const TimeLimits limits_;
  boost::asio::steady_timer timer_;
  std::array<List, kWaits> lists_{};
  std::size_t watched_ = 0;
  bool ticking_ = false;
  Deadlines* previous_;
};

}  // namespace platform::http
