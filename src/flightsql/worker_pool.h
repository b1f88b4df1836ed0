#pragma once

// Worker threads for the Flight handlers: they block on the keel server and
// on result streams, which gRPC's own callback threads must never do. The
// pool grows when every worker is busy (up to a cap), so one slow keel
// answer never delays other calls, and idle workers above the minimum
// leave after a while. Tasks start in submission order; the destructor
// finishes queued tasks and joins every worker, so no worker is still
// tearing down (its thread-local state, which libraries such as OpenSSL
// release at thread exit) once the pool is gone or the process exits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quayside::flightsql {

struct WorkerPoolOptions {
  std::size_t min_threads = 4;
  std::size_t max_threads = 512;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options = {});
  // At least `min_threads` workers, growing to 512 (or `min_threads`, if
  // more) when busy.
  explicit WorkerPool(std::size_t min_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

  std::size_t threads() const;

 private:
  using Workers = std::list<std::thread>;

  void spawn_locked();
  void run(Workers::iterator self);
  // Joins the workers that left on their own; called without the lock.
  static void join_all(std::vector<std::thread> threads);

  WorkerPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable all_exited_;
  std::deque<std::function<void()>> tasks_;
  // Running workers, and those that left but may not have ended yet.
  Workers workers_;
  std::vector<std::thread> exited_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quayside::flightsql
