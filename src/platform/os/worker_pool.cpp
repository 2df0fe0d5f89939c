/*
 * Starts queued work in order of arrival on threads created on demand; one mutex guards the queue,
 * the counters and the ending flag, and the destructor joins the threads once they have drained
 * the queue.
 */
#include "platform/os/worker_pool.h"

namespace platform {

WorkerPool::WorkerPool(std::size_t threads) : most_(threads == 0 ? 1 : threads) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    wake_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Run(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (waiting_ > 0) {
    wake_.notify_one();
  } else if (threads_.size() < most_) {
    threads_.emplace_back([this] { Serve(); });
  }
}

void WorkerPool::AwaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void WorkerPool::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      // Tested only when the queue is empty, so work queued before destruction still runs.
      if (ending_) return;
      ++waiting_;
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      --waiting_;
      continue;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      work();
    } catch (...) {
    }
    // Destroys what the work captured outside the lock, and before AwaitIdle can count it as done.
    work = nullptr;
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace platform
