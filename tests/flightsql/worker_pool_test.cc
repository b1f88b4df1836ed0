// The handler pool: a task blocked on a slow keel answer never holds up the
// next call.

#include "flightsql/worker_pool.h"

#include <atomic>
#include <future>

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

}  // namespace
}  // namespace quayside::flightsql
