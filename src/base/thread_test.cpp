#include "base/thread.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/worker_pool.hpp"

namespace kelvane::base {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrameBytes = 4096;

// Recurses until it has used about `bytes` of stack; returns the number of frames.
std::size_t UseStack(std::size_t bytes) {
  volatile char frame[kFrameBytes];
  frame[0] = 1;
  if (bytes <= kFrameBytes) return frame[0];
  return UseStack(bytes - kFrameBytes) + frame[0];
}

TEST(ThreadTest, StartRunsTheFunctionAndJoinWaitsForIt) {
  std::atomic<bool> ran = false;
  Result<Thread> thread = Thread::Start([&ran] {
    EXPECT_TRUE(HasLargeStack());
    ran = true;
  });
  ASSERT_TRUE(thread) << thread.error().What();
  thread->Join();
  EXPECT_TRUE(ran);
  thread->Join();  // a second Join does nothing
}

// Calls `fn` on a thread with a stack of 256 KB and waits for it.
void RunOnSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, std::size_t{256} << 10), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(::pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  ::pthread_attr_destroy(&attr);
  ::pthread_join(thread, nullptr);
}

TEST(ThreadTest, RunOnLargeStackHoldsDeepRecursionCalledFromASmallStack) {
  RunOnSmallStack([] {
    EXPECT_FALSE(HasLargeStack());
    constexpr std::size_t kBytes = kStackBytes / 4 * 3;
    EXPECT_EQ(RunOnLargeStack([] { return UseStack(kBytes); }), kBytes / kFrameBytes);
    RunOnLargeStack([] { EXPECT_TRUE(HasLargeStack()); });
  });
}

TEST(ThreadTest, RunOnLargeStackThrowsWhatTheFunctionThrew) {
  try {
    RunOnLargeStack([] { throw std::runtime_error("from the large stack"); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the large stack");
  }
}

TEST(ThreadTest, WorkerPoolThreadsHaveLargeStacks) {
  WorkerPool pool(3);
  ASSERT_EQ(pool.Threads(), 3u);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::set<std::thread::id> helpers;
  pool.Run(100, [&](size_t) {
    // The caller's own stack is the test's: it leaves the items to the pool's threads.
    if (std::this_thread::get_id() == caller) return std::this_thread::sleep_for(1ms);
    {
      std::lock_guard lock(mu);
      if (!helpers.insert(std::this_thread::get_id()).second) return;
    }
    EXPECT_TRUE(HasLargeStack());
    EXPECT_EQ(UseStack(kStackBytes / 2), kStackBytes / 2 / kFrameBytes);
  });
  EXPECT_FALSE(helpers.empty());
}

}  // namespace
}  // namespace kelvane::base
