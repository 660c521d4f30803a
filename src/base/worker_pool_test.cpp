#include "base/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

TEST(WorkerPoolTest, RunCallsEveryItemOnceAndMayNest) {
  for (size_t threads : {0u, 1u, 3u}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    std::vector<std::atomic<int>> calls(500);
    pool.Run(calls.size(), [&](size_t i) {
      // Items that run items of their own must not wait for a busy pool.
      if (i % 100 == 0) pool.Run(10, [&](size_t j) { calls[i + 1 + j]++; });
      if (i % 100 > 10) calls[i]++;
    });
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i], i % 100 == 0 ? 0 : 1) << "threads " << threads << " item " << i;
    }
    pool.Run(0, [](size_t) { FAIL(); });
  }
}

TEST(WorkerPoolTest, RunThrowsTheLowestItemsException) {
  WorkerPool pool(3);
  std::atomic<int> calls = 0;
  try {
    pool.Run(100, [&](size_t i) {
      calls++;
      if (i == 40 || i == 90) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "40");
  }
  EXPECT_EQ(calls, 100);
}

TEST(ParallelForTest, ReportsTheLowestFailureWhicheverFinishesFirst) {
  std::atomic<bool> later_failed = false;
  std::vector<std::atomic<int>> calls(200);
  auto result = ParallelFor(calls.size(), [&](size_t i) -> Result<void> {
    calls[i]++;
    if (i == 150) {
      later_failed = true;
      return Fail("item 150");
    }
    if (i == 60) {
      // Fail only after a later item has, when the pool lets both run at once.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!later_failed && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      return Fail("item 60");
    }
    return {};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().What(), "item 60");
  // Every item before the failure ran once; none ran twice.
  for (size_t i = 0; i < calls.size(); ++i) {
    if (i <= 60) {
      EXPECT_EQ(calls[i], 1) << i;
    }
    EXPECT_LE(calls[i], 1) << i;
  }
  EXPECT_TRUE(ParallelFor(0, [](size_t) -> Result<void> { return Fail("never"); }));
  EXPECT_TRUE(ParallelFor(3, [](size_t) -> Result<void> { return {}; }));
}

}  // namespace
}  // namespace kelvane::base
