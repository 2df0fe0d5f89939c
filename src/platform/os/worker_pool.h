// A few threads of the process's own for work that may wait for the disk
// (reading a file that is not in memory, copying one), so that no event
// loop waits for it: a loop hands the work over and carries on with its
// other connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  // Threads are started as work comes, up to `threads`.
  explicit WorkerPool(std::size_t threads);
  // Waits for the work already handed over.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `work` runs on one of the pool's threads. An exception it throws is
  // dropped with it.
  void Run(std::function<void()> work);

  // Waits until everything handed over so far has run.
  void AwaitIdle();

 private:
  void Serve();

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t busy_ = 0;
  std::size_t waiting_ = 0;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
