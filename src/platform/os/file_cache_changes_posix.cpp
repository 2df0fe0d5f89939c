// The file cache on Linux reading its queue of changes, and forgetting what
// each touches.
#include "platform/os/file_cache_parts_posix.h"

#ifdef __linux__

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

using namespace remembered;

void FileCache::State::Drain() {
  const std::uint64_t mine = ++begun;
  if (notify < 0) return;
  reading.fetch_add(1, std::memory_order_seq_cst);
  pollfd wanted[2] = {{notify, POLLIN, 0}, {mounts, POLLPRI, 0}};
  const int n = ::poll(wanted, mounts >= 0 ? 2 : 1, 0);
  if (n < 0) {
    // Unable to look: nothing remembered can be trusted.
    ForgetAll();
  } else {
    const bool moved = n > 0 && mounts >= 0 && (wanted[1].revents & (POLLPRI | POLLERR)) != 0;
    if (mountsMoved.exchange(false, std::memory_order_acq_rel) || moved) ForgetAll();
    if (n > 0 && (wanted[0].revents & POLLIN) != 0) ReadEvents();
  }
  Cover(mine);
  reading.fetch_sub(1, std::memory_order_seq_cst);
}

void FileCache::State::DrainFor(std::uint64_t arrivedAt) {
  if (covered.load(std::memory_order_acquire) > arrivedAt && !mountsMoved.load(std::memory_order_acquire)) return;
  Drain();
}

bool FileCache::State::CaughtUpWithoutLock(std::uint64_t arrivedAt, int ownMounts) {
  if (covered.load(std::memory_order_acquire) > arrivedAt) return true;
  // Without a view of the mounts of its own, a change of them could go by
  // unseen: the shared view's notice is the read under the lock's.
  if (notify < 0 || (mounts >= 0 && ownMounts < 0)) return false;
  // Counted before the look: the look then sees everything queued before
  // any bytes that came before this count was taken.
  const std::uint64_t mine = begun.fetch_add(1, std::memory_order_seq_cst) + 1;
  pollfd wanted[2] = {{notify, POLLIN, 0}, {ownMounts, POLLPRI, 0}};
  const int n = ::poll(wanted, ownMounts >= 0 ? 2 : 1, 0);
  if (n > 0 && ownMounts >= 0 && (wanted[1].revents & (POLLPRI | POLLERR)) != 0) {
    mountsMoved.store(true, std::memory_order_release);
  }
  if (n != 0 || mountsMoved.load(std::memory_order_acquire)) return false;
  // Empty, but a read under the lock may have taken the changes from the
  // queue and not applied them yet; one that had applied them has said so
  // by then, and what it changed is seen from here.
  if (reading.load(std::memory_order_seq_cst) != 0) return false;
  Cover(mine);
  return true;
}

void FileCache::State::Cover(std::uint64_t mine) {
  std::uint64_t was = covered.load(std::memory_order_relaxed);
  while (was < mine && !covered.compare_exchange_weak(was, mine, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
}

void FileCache::State::ReadEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(notify, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) ForgetAll();
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string_view name =
          event->len > 0 ? std::string_view(event->name, ::strnlen(event->name, event->len))
                         : std::string_view();
      Apply(event->wd, event->mask, name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void FileCache::State::Apply(int watch, std::uint32_t mask, std::string_view name) {
  if ((mask & IN_Q_OVERFLOW) != 0) return Reset();
  auto it = watches.find(watch);
  if (it == watches.end()) return;
  if ((mask & IN_IGNORED) != 0) {
    // The system let go of the watch: all it served is unsure now.
    WatchUse use = std::move(it->second);
    watches.erase(it);
    for (Node* n : use.folders) n->watch = -1;
    for (Child* c : use.files) c->watch = -1;
    DropUsers(std::move(use));
    return;
  }
  if (!name.empty()) {
    // A name in a watched folder: what it meant is forgotten, and the
    // folder's own status changed with it.
    std::vector<NodePtr> folders;
    for (Node* n : it->second.folders) folders.push_back(Owner(*n));
    for (const NodePtr& n : folders) {
      if (!n || !n->live) continue;
      n->statusStale = true;
      Drop(*n, name);
    }
    return;
  }
  if (mask == IN_OPEN) {
    // Opening changes nothing yet; the opener may be a writer, which the
    // next lease tells.
    for (Child* c : it->second.files) c->leaseAgain = true;
    Changed();
    return;
  }
  DropUsers(it->second);
}

void FileCache::State::DropUsers(WatchUse use) {
  // Each drop may take others with it (a file below a folder), so every
  // step looks again at what is left.
  std::vector<std::pair<NodePtr, std::string>> names;
  for (Node* n : use.folders) {
    if (n->parent == nullptr) return ForgetAll();
    names.emplace_back(Owner(*n->parent), std::string(n->name));
  }
  for (Child* c : use.files) names.emplace_back(Owner(*c->parent), std::string(c->name));
  for (auto& [folder, name] : names) {
    if (folder && folder->live) Drop(*folder, name);
  }
}

void FileCache::State::Reset() {
  ForgetAll();
  watches.clear();
  if (notify >= 0) ::close(notify);
  notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

}  // namespace platform

#endif
