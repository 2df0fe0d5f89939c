// How long a connection may keep the server waiting, in each of the ways a
// client can. Without them a few hundred clients that send half a head, or
// nothing, or never read, would hold every descriptor the process has.
#pragma once

#include <chrono>

namespace platform::net {

struct TimeLimits {
  // A request head, from its first byte to its end; a new connection's first
  // head counts from the connection's start, so the first byte must come
  // within it too. Heads are a few hundred bytes:
  // even a phone on a bad link sends one in well under a second, and 30 s
  // leaves room for one that stalls and recovers.
  std::chrono::milliseconds head{30'000};
  // A kept-alive connection waiting for its next request. Browsers reuse a
  // connection within seconds or not at all; a minute keeps reuse and lets
  // a flood of idle connections go. At the descriptor limit the oldest idle
  // ones go at once instead.
  std::chrono::milliseconds idle{60'000};
  // A response that makes no progress: the client reads nothing at all.
  // A slow reader makes progress and is never cut; one that stopped reading
  // for a minute has gone.
  std::chrono::milliseconds sendStall{60'000};
  // Between two pieces of a request body being read past: as for a head,
  // a body that stops arriving for 30 s has stopped.
  std::chrono::milliseconds bodyStall{30'000};
  // After a connection's last response, input is read and dropped this long
  // before it closes: closing with unread input would reset the connection
  // and destroy the response on its way. Not a client's limit: the test
  // setting below leaves it alone.
  std::chrono::milliseconds linger{500};
  // How often deadlines are looked at: a limit ends a connection at most
  // this much late.
  std::chrono::milliseconds tick{1'000};
};

// The limits this process uses: the values above, or, for tests, every limit
// set to QUILLET_TIME_LIMIT_MS milliseconds when that variable is set.
const TimeLimits& CurrentTimeLimits();

}  // namespace platform::net
