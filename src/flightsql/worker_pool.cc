#include "flightsql/worker_pool.h"

#include <algorithm>

namespace quayside::flightsql {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(options) {
  if (options_.max_threads == 0) options_.max_threads = 1;
  if (options_.min_threads > options_.max_threads) options_.min_threads = options_.max_threads;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) spawn_locked();
}

WorkerPool::WorkerPool(std::size_t min_threads)
    : WorkerPool(WorkerPoolOptions{.min_threads = min_threads,
                                   .max_threads = std::max<std::size_t>(min_threads, 512),
                                   .idle_timeout = std::chrono::seconds(60)}) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> exited;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    all_exited_.wait(lock, [this] { return threads_ == 0; });
    exited.swap(exited_);
  }
  // A worker that has left its loop still runs its thread's exit (the
  // destructors of its thread-local state): wait for that too.
  join_all(std::move(exited));
}

void WorkerPool::submit(std::function<void()> task) {
  std::vector<std::thread> exited;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && threads_ < options_.max_threads) spawn_locked();
    exited.swap(exited_);
  }
  // Woken after the lock is released, so that the worker does not wake
  // only to wait for it again (a second futex round trip per task).
  ready_.notify_one();
  join_all(std::move(exited));
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::join_all(std::vector<std::thread> threads) {
  for (auto& thread : threads) thread.join();
}

void WorkerPool::spawn_locked() {
  ++threads_;
  auto self = workers_.emplace(workers_.end());
  // The worker starts by taking the lock we hold, so its handle is in
  // place before it can look at it.
  *self = std::thread([this, self] { run(self); });
}

void WorkerPool::run(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke = ready_.wait_for(lock, options_.idle_timeout, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) {
      if (stopping_ || (!woke && threads_ > options_.min_threads)) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  // Hand our own handle to whoever joins next (a later submit or the
  // destructor): a thread cannot join itself.
  exited_.push_back(std::move(*self));
  workers_.erase(self);
  --threads_;
  if (threads_ == 0) all_exited_.notify_all();
}

}  // namespace quayside::flightsql
