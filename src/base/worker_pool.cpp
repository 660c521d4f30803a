#include "base/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace kelvane::base {

size_t DefaultWorkerCount() {
  constexpr size_t kMaxWorkers = 8;
  size_t processors = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  if (processors == 0) processors = std::thread::hardware_concurrency();
  return std::clamp<size_t>(processors, 1, kMaxWorkers);
}

// One Run: its items are handed out by `next`, to the caller and to every thread that takes the
// batch from the queue. A thread that takes it after every item was handed out finds nothing to
// do and never touches `fn`, so the caller may return while the batch is still queued.
struct WorkerPool::Batch {
  Batch(size_t count, const std::function<void(size_t)>& function) : n(count), fn(&function) {}

  // Runs items until none is left to hand out.
  void Drain() {
    size_t finished = 0;
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      try {
        (*fn)(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!exception || i < exception_index) {
          exception = std::current_exception();
          exception_index = i;
        }
      }
      ++finished;
    }
    if (finished == 0) return;
    std::lock_guard lock(mu);
    done += finished;
    if (done == n) all_done.notify_all();
  }

  const size_t n;
  const std::function<void(size_t)>* const fn;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable all_done;
  size_t done = 0;  // guarded by mu
  std::exception_ptr exception;
  size_t exception_index = 0;
};

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable work;
  std::deque<std::shared_ptr<Batch>> queue;  // guarded by mu
  bool stopping = false;                     // guarded by mu
  std::vector<Thread> threads;

  void Work() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mu);
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      batch->Drain();
    }
  }
};

WorkerPool::WorkerPool(size_t threads) : state_(std::make_shared<State>()) {
  state_->threads.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    // A thread that cannot be started (no memory for its stack, a limit on processes) leaves
    // its share of the work to the others and to the caller.
    Result<Thread> thread = Thread::Start([state = state_.get()] { state->Work(); });
    if (!thread) break;
    state_->threads.push_back(*std::move(thread));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->work.notify_all();
  for (Thread& thread : state_->threads) thread.Join();
}

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool(DefaultWorkerCount() - 1);
  return pool;
}

size_t WorkerPool::Threads() const { return state_->threads.size(); }

void WorkerPool::Run(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  const size_t helpers = std::min(n - 1, state_->threads.size());
  if (helpers == 0) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  auto batch = std::make_shared<Batch>(n, fn);
  {
    std::lock_guard lock(state_->mu);
    for (size_t i = 0; i < helpers; ++i) state_->queue.push_back(batch);
  }
  if (helpers == 1) {
    state_->work.notify_one();
  } else {
    state_->work.notify_all();
  }
  batch->Drain();
  std::unique_lock lock(batch->mu);
  batch->all_done.wait(lock, [&] { return batch->done == n; });
  if (batch->exception) std::rethrow_exception(batch->exception);
}

}  // namespace kelvane::base
