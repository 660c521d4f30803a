#include "base/worker_pool.hpp"

#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

TEST(WorkerPoolTest, RunsEveryIndexOnce) {
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> calls(count);
    ParallelFor(count, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
  }
  EXPECT_EQ(WorkerCount(0), 1u);
  EXPECT_EQ(WorkerCount(1), 1u);
  EXPECT_LE(WorkerCount(1000), 8u);
}

TEST(WorkerPoolTest, RethrowsAfterEveryThreadStopped) {
  std::atomic<int> running{0};
  EXPECT_THROW(ParallelFor(100,
                           [&](std::size_t i) {
                             running.fetch_add(1);
                             if (i == 3) {
                               running.fetch_sub(1);
                               throw std::runtime_error("boom");
                             }
                             running.fetch_sub(1);
                           }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace kelvane::base
