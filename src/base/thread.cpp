/*
 * Starts threads with a chosen stack size and moves a call onto one when the current stack is too
 * small. RunOnLargeStack asks HasLargeStack first, then goes through Start and Join, carrying an
 * exception back by hand because it may not leave the thread's function.
 */
#include "base/thread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <memory>

namespace kelvane::base {

namespace {

void* RunThread(void* arg) {
  const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

Result<Thread> Thread::Start(std::function<void()> fn) {
  // On the heap, since the new thread may still need the function after Start has returned.
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_attr_t attr;
  int err = ::pthread_attr_init(&attr);
  if (err == 0) {
    err = ::pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_t handle;
    if (err == 0) err = ::pthread_create(&handle, &attr, &RunThread, owned.get());
    ::pthread_attr_destroy(&attr);
    if (err == 0) {
      // The thread may already have run and deleted the function, so the pointer is only forgotten
      // here, not used. On failure it stays owned and is freed.
      owned.release();  // the thread owns it now
      return Thread(handle);
    }
  }
  return Fail("cannot start a thread: {}", ErrnoReason(err));
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void Thread::Join() {
  // Clearing the flag first keeps a handle from being joined twice, which is undefined.
  if (std::exchange(joinable_, false)) ::pthread_join(handle_, nullptr);
}

bool HasLargeStack() {
  // On Linux the main thread's id equals the process id.
  if (::gettid() == ::getpid()) {
    // The main thread's stack grows on demand up to the limit, of which it has used little.
    rlimit limit{};
    return ::getrlimit(RLIMIT_STACK, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kStackBytes);
  }
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return false;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstacksize(&attr, &size) == 0;
  ::pthread_attr_destroy(&attr);
  return known && size >= kStackBytes;
}

void RunOnLargeStack(const std::function<void()>& fn) {
  if (HasLargeStack()) return fn();
  std::exception_ptr thrown;
  Result<Thread> thread = Thread::Start([&fn, &thrown] {
    try {
      fn();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  // Nothing has run yet when the start failed, so this is still the only call of `fn`.
  if (!thread) return fn();
  // Has to come before `thrown` is read, and keeps the captured references alive while the thread
  // uses them.
  thread->Join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace kelvane::base
