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
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  all_exited_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size() && threads_ < options_.max_threads) spawn_locked();
  ready_.notify_one();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::spawn_locked() {
  ++threads_;
  std::thread([this] { run(); }).detach();
}

void WorkerPool::run() {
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
  --threads_;
  if (threads_ == 0) all_exited_.notify_all();
}

}  // namespace quayside::flightsql
