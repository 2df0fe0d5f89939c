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
  pollfd wanted[2] = {{notify, POLLIN, 0}, {mounts, POLLPRI, 0}};
  const int n = ::poll(wanted, mounts >= 0 ? 2 : 1, 0);
  if (n < 0) {
    // Unable to look: nothing remembered can be trusted.
    ForgetAll();
  } else if (n > 0) {
    if (mounts >= 0 && (wanted[1].revents & (POLLPRI | POLLERR)) != 0) ForgetAll();
    if ((wanted[0].revents & POLLIN) != 0) ReadEvents();
  }
  covered.store(mine, std::memory_order_release);
}

void FileCache::State::DrainFor(std::uint64_t arrivedAt) {
  if (covered.load(std::memory_order_acquire) > arrivedAt) return;
  Drain();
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
