// Where the plain path's connections wait for input on Linux: one
// edge-triggered epoll set per loop, which the event library watches as a
// single descriptor.
//
// The library re-arms a socket in its own set (an epoll_ctl) for every wait
// it is asked for, as it cannot know whether the socket's last edge was read
// past; its receive, asked instead, first tries a read that, after a
// response, can only find nothing. Either way a kept connection would pay a
// call per request. Here a connection enters the set once and keeps track
// itself of whether it has read everything its last edge announced, so that
// a wait costs nothing; the set pays instead, two calls a turn: the library
// re-arms its descriptor, and one epoll_wait reads which connections woke.
// A loop that serves two requests a turn breaks even, a busier one comes
// out ahead.
#pragma once

#ifdef __linux__

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace platform::net {

class Readiness {
 public:
  class Watcher {
   public:
    // Input arrived, the peer ended its side, or the socket failed.
    virtual void OnReadable() = 0;

   protected:
    ~Watcher() = default;
  };

  // A descriptor's place in the set; zero for none.
  using Id = std::uint64_t;

  // Null where the system gives no set.
  static std::unique_ptr<Readiness> Open(boost::asio::io_context& io);
  explicit Readiness(boost::asio::posix::stream_descriptor set) : set_(std::move(set)) {}
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // `descriptor` enters the set, and `watcher` hears of each edge from now
  // on: of input already there, too, as soon as the loop goes on. Zero when
  // the set refuses it.
  Id Watch(int descriptor, Watcher& watcher);
  // The watcher hears of nothing more, not even of an edge already read
  // this turn. The descriptor leaves the set as it is closed.
  void Leave(Id id);

 private:
  struct Slot {
    Watcher* watcher = nullptr;
    // Told apart from the slot's earlier watchers, whose edges may still be
    // in the batch being handed out.
    std::uint32_t generation = 0;
  };

  void Await();
  void HandOut();

  boost::asio::posix::stream_descriptor set_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t watched_ = 0;
  bool awaiting_ = false;
};

}  // namespace platform::net

#endif
