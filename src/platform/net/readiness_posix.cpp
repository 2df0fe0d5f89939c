#include "platform/net/readiness.h"

#ifdef __linux__

#include <sys/epoll.h>
#include <unistd.h>

#include <array>

namespace platform::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// Edges handed out per epoll_wait; a busier turn's rest comes at once in the
// next, as the set is still ready when it is re-armed.
constexpr int kBatch = 64;
}  // namespace

std::unique_ptr<Readiness> Readiness::Open(asio::io_context& io) {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return nullptr;
  asio::posix::stream_descriptor set(io);
  error_code ec;
  set.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Readiness>(std::move(set));
}

Readiness::Id Readiness::Watch(int descriptor, Watcher& watcher) {
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  ++slot.generation;
  const Id id = (Id{slot.generation} << 32) | index;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = id;
  if (::epoll_ctl(set_.native_handle(), EPOLL_CTL_ADD, descriptor, &event) != 0) {
    free_.push_back(index);
    return 0;
  }
  slot.watcher = &watcher;
  ++watched_;
  Await();
  return id;
}

void Readiness::Leave(Id id) {
  const auto index = static_cast<std::uint32_t>(id);
  if (id == 0 || index >= slots_.size()) return;
  Slot& slot = slots_[index];
  if (slot.generation != id >> 32 || slot.watcher == nullptr) return;
  slot.watcher = nullptr;
  free_.push_back(index);
  --watched_;
}

// The set stays watched while anything is in it: an edge that comes while
// its connection does not wait is still noted, for its next wait.
void Readiness::Await() {
  if (awaiting_ || watched_ == 0) return;
  awaiting_ = true;
  set_.async_wait(asio::posix::descriptor_base::wait_read, [this](error_code ec) {
    if (ec) return;  // the loop is ending
    awaiting_ = false;
    HandOut();
  });
}

void Readiness::HandOut() {
  std::array<epoll_event, kBatch> events;
  const int n = ::epoll_wait(set_.native_handle(), events.data(), kBatch, 0);
  for (int i = 0; i < n; ++i) {
    const Id id = events[i].data.u64;
    const Slot& slot = slots_[static_cast<std::uint32_t>(id)];
    if (slot.generation == id >> 32 && slot.watcher != nullptr) slot.watcher->OnReadable();
  }
  Await();
}

}  // namespace platform::net

#endif
