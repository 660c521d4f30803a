#pragma once

// Independent work spread over a few threads: ParallelFor runs `work(i)` for every index of a
// range on a small pool of std::threads sized to the machine (the calling thread is one of
// them) and returns once all are done. Each call should write only its own result slot (by
// index), so that what the caller sees afterwards is the same whatever the order of the work.

#include <cstddef>
#include <functional>

namespace kelvane::base {

// The number of threads ParallelFor uses for `items` pieces of work: at most one per piece,
// one per hardware thread, and a few in all.
std::size_t WorkerCount(std::size_t items);

// Calls `work(i)` for i in [0, count), each exactly once, spread over WorkerCount(count)
// threads. An exception thrown by a call is rethrown here (the first one), after every thread
// has stopped; calls not yet started are then skipped.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace kelvane::base
