#pragma once

// Threads whose stack size is chosen here rather than by `ulimit -s` (which sizes the main
// thread's stack and, by default, every other thread's). The parser admits nesting (of
// expressions, blocks and template directives) up to a fixed depth, and parsing a file that deep
// and every later walk of its tree recurse as deep: every thread that parses or walks syntax
// trees runs on a stack of kStackBytes, which the deepest file the parser admits fits in more
// than twice over, so that no input exhausts it whatever the user's limit is.
//
//   KELVANE_TRY(Thread worker, Thread::Start([] { ... }));   // joined when it goes away
//   return RunOnLargeStack([&] { return Run(argc, argv); });

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace kelvane::base {

// AddressSanitizer gives every local variable that has its address taken room of its own with
// guards around it: frames grow up to tenfold, and so do the stacks that hold them.
#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_LARGE_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_LARGE_FRAMES 1
#endif
#endif

#ifdef KELVANE_LARGE_FRAMES
inline constexpr std::size_t kStackBytes = std::size_t{128} << 20;
#else
// The usual limit of the main thread's stack: a main thread under it needs no other.
inline constexpr std::size_t kStackBytes = std::size_t{8} << 20;
#endif
#undef KELVANE_LARGE_FRAMES

// A thread with a stack of kStackBytes, joined when it goes away.
class Thread {
 public:
  // Starts `fn` on a new thread. Fails when the thread cannot be started (no memory for its
  // stack, a limit on processes). An exception that leaves `fn` ends the process, as it does on
  // a std::thread: catch what `fn` may throw inside it.
  static Result<Thread> Start(std::function<void()> fn);

  Thread(Thread&& other) noexcept
      : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }

  // Waits for the thread to finish (nothing when it was joined before).
  void Join();

 private:
  explicit Thread(pthread_t handle) : handle_(handle), joinable_(true) {}

  pthread_t handle_{};
  bool joinable_ = false;
};

// Whether the calling thread's stack holds kStackBytes: the main thread's limit
// (`ulimit -s`) is as large, or another thread's stack is.
bool HasLargeStack();

// Calls `fn` on the calling thread when HasLargeStack(), else on a Thread started for it (or,
// when none can be started, on the calling thread after all) and waits for it. An exception
// thrown by `fn` is thrown again here.
void RunOnLargeStack(const std::function<void()>& fn);

// The same for an `fn` that returns a value: returns it.
template <typename Fn>
requires(!std::is_void_v<std::invoke_result_t<Fn&>>) std::invoke_result_t<Fn&> RunOnLargeStack(
    Fn&& fn) {
  std::optional<std::invoke_result_t<Fn&>> result;
  RunOnLargeStack(std::function<void()>([&] { result.emplace(fn()); }));
  return *std::move(result);
}

}  // namespace kelvane::base
