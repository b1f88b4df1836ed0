#include "util/bounded_runner.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/result.h"

namespace quayside::util {
namespace {

// Tracks how many tasks run at once.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }
  void leave() { --now; }
};

TEST(BoundedRunner, KeepsTaskOrderAndTheLimit) {
  for (std::size_t limit : {1u, 3u, 8u}) {
    Gauge gauge;
    std::vector<std::function<std::string()>> tasks;
    for (int i = 0; i < 40; ++i) {
      tasks.push_back([i, &gauge] {
        gauge.enter();
        // Early tasks take longest, so completion order differs from task order.
        std::this_thread::sleep_for(std::chrono::milliseconds((40 - i) % 7));
        gauge.leave();
        return "task " + std::to_string(i);
      });
    }
    auto results = run_bounded(tasks, limit);
    ASSERT_EQ(results.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(results[i], "task " + std::to_string(i));
    EXPECT_LE(gauge.peak.load(), static_cast<int>(limit));
  }
}

TEST(BoundedRunner, SpentHelperBudgetFallsBackToTheCallingThread) {
  auto& budget = HelperThreadBudget::instance();
  std::size_t held = budget.acquire(1u << 20);  // every helper of the process
  Gauge gauge;
  std::vector<std::function<int()>> tasks;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  for (int i = 0; i < 10; ++i) {
    tasks.push_back([i, &gauge, &elsewhere, caller] {
      gauge.enter();
      if (std::this_thread::get_id() != caller) elsewhere = true;
      gauge.leave();
      return i;
    });
  }
  auto results = run_bounded(tasks, 8);
  budget.release(held);
  ASSERT_EQ(results.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i], i);
  EXPECT_EQ(gauge.peak.load(), 1);
  EXPECT_FALSE(elsewhere.load());
}

TEST(BoundedRunner, FillsEverySlotWhileWorkRemains) {
  // The limit is reached: eight tasks wait for each other before finishing.
  std::atomic<int> arrived{0};
  std::vector<std::function<int()>> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back([i, &arrived] {
      ++arrived;
      while (arrived.load() < 8) std::this_thread::yield();
      return i;
    });
  }
  auto results = run_bounded(tasks, 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(results[i], i);
}

TEST(BoundedRunner, EmptyListAndZeroLimit) {
  EXPECT_TRUE(run_bounded(std::vector<std::function<int()>>{}, 8).empty());
  std::vector<std::function<int()>> tasks = {[] { return 1; }, [] { return 2; }};
  EXPECT_EQ(run_bounded(tasks, 0), (std::vector<int>{1, 2}));
}

TEST(BoundedRunner, CarriesResultsWithErrors) {
  std::vector<std::function<Result<int, std::string>()>> tasks;
  for (int i = 0; i < 10; ++i) {
    tasks.push_back([i]() -> Result<int, std::string> {
      if (i % 3 == 0) return Err("failed " + std::to_string(i));
      return i * 10;
    });
  }
  auto results = run_bounded(tasks, 8);
  ASSERT_EQ(results.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    if (i % 3 == 0) {
      ASSERT_FALSE(results[i].ok());
      EXPECT_EQ(results[i].error(), "failed " + std::to_string(i));
    } else {
      EXPECT_EQ(results[i].value(), i * 10);
    }
  }
}

TEST(BoundedRunner, RethrowsATasksException) {
  std::vector<std::function<int()>> tasks = {[] { return 1; }, []() -> int { throw std::runtime_error("boom"); },
                                             [] { return 3; }};
  EXPECT_THROW(run_bounded(tasks, 2), std::runtime_error);
}

}  // namespace
}  // namespace quayside::util
