// The handler pool: a task blocked on a slow keel answer never holds up the
// next call.

#include "flightsql/worker_pool.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quayside::flightsql {
namespace {

TEST(WorkerPool, GrowsWhileEveryWorkerIsBlocked) {
  WorkerPool pool({.min_threads = 1, .max_threads = 8, .idle_timeout = std::chrono::milliseconds(50)});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit([&, released] {
      ++blocked;
      released.wait();
    });
  }
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(pool.threads(), 4u);
  release.set_value();
}

TEST(WorkerPool, StopsAtItsCapAndFinishesQueuedTasks) {
  std::atomic<int> done{0};
  {
    WorkerPool pool({.min_threads = 0, .max_threads = 2, .idle_timeout = std::chrono::milliseconds(20)});
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++done; });
    EXPECT_LE(pool.threads(), 2u);
  }
  EXPECT_EQ(done.load(), 50);
}

// Stands for the thread-local state libraries keep per thread (OpenSSL's,
// for one) and free when the thread ends: a slow end shows whether the pool
// waits for it.
std::atomic<int> threads_ended{0};
struct SlowThreadExit {
  bool used = false;
  ~SlowThreadExit() {
    if (!used) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++threads_ended;
  }
};
thread_local SlowThreadExit slow_thread_exit;

TEST(WorkerPool, ItsThreadsHaveEndedWhenItIsGone) {
  threads_ended = 0;
  std::promise<void> release;
  auto released = release.get_future().share();
  {
    // Two workers stay to the end; a third grows for a blocked task and
    // leaves once idle, well before the pool goes.
    WorkerPool pool({.min_threads = 2, .max_threads = 3, .idle_timeout = std::chrono::milliseconds(20)});
    std::atomic<int> started{0};
    for (int i = 0; i < 3; ++i) {
      pool.submit([&, released] {
        slow_thread_exit.used = true;
        ++started;
        released.wait();
      });
    }
    while (started.load() < 3) std::this_thread::yield();
    release.set_value();
    while (pool.threads() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(threads_ended.load(), 3);
}

}  // namespace
}  // namespace quayside::flightsql
