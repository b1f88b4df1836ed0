#pragma once

// Runs a list of tasks with a fixed number in flight and answers their
// results in task order, whatever order they finish in. Each task usually
// blocks on I/O (one HTTP request), so the runner gives every slot a thread
// of its own; the next task starts as soon as a slot frees up.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quayside::util {

// Helper threads are a process-wide budget shared by every run_bounded
// call, so that many concurrent runs (one per layer build, say) cannot pin
// threads without bound: a run takes what is free and always works on the
// calling thread as well, so it finishes even when no helper is granted.
class HelperThreadBudget {
 public:
  static HelperThreadBudget& instance() {
    static HelperThreadBudget budget;
    return budget;
  }
  // Up to `wanted` helpers, as many as the budget has left.
  std::size_t acquire(std::size_t wanted) {
    std::size_t free = free_.load();
    for (;;) {
      std::size_t take = std::min(free, wanted);
      if (take == 0) return 0;
      if (free_.compare_exchange_weak(free, free - take)) return take;
    }
  }
  void release(std::size_t count) { free_.fetch_add(count); }
  // Sets the budget; call before any run.
  void reset(std::size_t helpers) { free_.store(helpers); }

 private:
  std::atomic<std::size_t> free_{64};
};

// Runs every task; at most `max_in_flight` (at least 1) at any time, fewer
// when the process-wide helper budget is spent. A task
// that throws stops further tasks from starting, and the first exception is
// rethrown once the running ones have finished (tasks report failures in T,
// e.g. a Result; a throw is a programming fault).
template <typename T>
std::vector<T> run_bounded(const std::vector<std::function<T()>>& tasks, std::size_t max_in_flight) {
  std::vector<std::optional<T>> slots(tasks.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;

  auto worker = [&] {
    while (!stop.load()) {
      std::size_t i = next.fetch_add(1);
      if (i >= tasks.size()) return;
      try {
        slots[i].emplace(tasks[i]());
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
    }
  };

  std::size_t threads = std::min(std::max<std::size_t>(max_in_flight, 1), tasks.size());
  std::size_t helpers = threads > 1 ? HelperThreadBudget::instance().acquire(threads - 1) : 0;
  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(worker);
    worker();  // the calling thread is one of the slots
  }
  HelperThreadBudget::instance().release(helpers);
  if (failure) std::rethrow_exception(failure);

  std::vector<T> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace quayside::util
