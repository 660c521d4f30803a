#pragma once

// A small pool of worker threads for independent items of work: writing or removing many files,
// where the time goes into waiting on the file system rather than into computation.
//
//   KELVANE_CHECK(base::ParallelFor(modules.size(), [&](size_t i) { return Write(modules[i]); }));
//
// ParallelFor reports what a plain loop that stops at its first failure would report: the
// failure of the lowest-numbered item. Items are started in increasing order, but run and
// finish in any order; anything an item must do in order (logging, filling shared containers)
// belongs after ParallelFor returns. Items after a known failure are not started.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.hpp"

namespace kelvane::base {

// How many threads share a ParallelFor (the calling one included): the processors this process
// may run on, at most 8.
size_t DefaultWorkerCount();

class WorkerPool {
 public:
  // A pool of up to `threads` threads besides the caller's (as many as can be started; with
  // none, every item runs on the caller). Items may parse and walk syntax trees: the threads
  // have stacks of kStackBytes (base/thread.hpp).
  explicit WorkerPool(size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for the threads to finish their current items and stops them.
  ~WorkerPool();

  // The process-wide pool of DefaultWorkerCount() - 1 threads, started on first use.
  static WorkerPool& Shared();

  size_t Threads() const;

  // Calls `fn(i)` once for every i in [0, n), on the pool's threads and on the calling thread,
  // and returns when every call has returned. Calls may nest: a call from inside an item runs its
  // own items on its thread when the pool is busy. An exception thrown by an item is thrown
  // again here (the one of the lowest-numbered item) after every item has run.
  void Run(size_t n, const std::function<void(size_t)>& fn);

 private:
  struct Batch;
  struct State;
  std::shared_ptr<State> state_;
};

// Calls `fn(i)` (returning Result<void>) for every i in [0, n) on the shared pool and returns
// the failure of the lowest-numbered item that failed; an item numbered above a failure already
// known is not started.
template <typename Fn>
Result<void> ParallelFor(size_t n, Fn&& fn) {
  std::mutex mu;
  // Only lowered, under mu; read without it to skip items after a known failure (a stale value
  // only lets an item run that a plain loop would not have reached, whose result is dropped).
  std::atomic<size_t> first_failed{n};
  std::optional<Error> failure;  // guarded by mu
  WorkerPool::Shared().Run(n, [&](size_t i) {
    if (i > first_failed.load(std::memory_order_relaxed)) return;
    Result<void> done = fn(i);
    if (done) return;
    std::lock_guard lock(mu);
    if (i < first_failed.load(std::memory_order_relaxed)) {
      first_failed.store(i, std::memory_order_relaxed);
      failure = std::move(done).error();
    }
  });
  if (failure) return Fail(*std::move(failure));
  return {};
}

}  // namespace kelvane::base
