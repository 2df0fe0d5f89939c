#include "platform/net/loop.h"

#include <boost/asio/post.hpp>

#include "platform/net/pressure.h"
#include "platform/os/coarse_clock.h"

namespace platform::net {

Loop::Loop(boost::asio::io_context& io, const TimeLimits& limits, bool useRing, LogBatch::Sink logSink)
    : io_(io),
      deadlines_(limits),
      // Lines logged during a turn are written at its end, unless a send
      // writes them first: the write is posted behind the work already queued.
      log_([this] {
        if (logWritePosted_) return;
        logWritePosted_ = true;
        boost::asio::post(io_, [this] {
          logWritePosted_ = false;
          log_.Write();
        });
      }, std::move(logSink)),
      ticker_(io) {
  if (useRing) ring_ = Ring::Open(io_, [this] { BeforeSends(); });
}

Loop::~Loop() {
  ring_.reset();
  log_.Write();
}

TimePoint Loop::Now() const { return CoarseSteadyNow(); }

void Loop::BeforeSends() { log_.Write(); }

void Loop::Await(Watched& w, Wait wait) {
  if (wait == Wait::None) return deadlines_.Stop(w);
  deadlines_.Start(w, wait, Now());
  ScheduleTick();
}

void Loop::HeadBegun(Watched& w) { deadlines_.HeadBegun(w); }

std::size_t Loop::MakeRoom(std::size_t count) { return EndIdle(deadlines_, count, Now()); }

void Loop::ShedLargestHead() { net::ShedLargestHead(deadlines_); }

void Loop::StopTicking() {
  stopped_ = true;
  ticker_.cancel();
}

void Loop::ScheduleTick() {
  if (ticking_ || stopped_) return;
  ticking_ = true;
  ticker_.expires_after(deadlines_.limits().tick);
  ticker_.async_wait([this](boost::system::error_code ec) {
    ticking_ = false;
    if (!ec) Tick(Now());
  });
}

void Loop::Tick(TimePoint now) {
  deadlines_.RunOut(now);
  const bool filesKept = files_.Sweep(now);
  if (!deadlines_.Empty() || filesKept) ScheduleTick();
}

}  // namespace platform::net
