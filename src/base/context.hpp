#pragma once

// Context carries cancellation and an optional deadline through every operation that may block.
// Copies share the cancellation state; WithDeadline derives a child with a sooner deadline.

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::base {

// The error of an operation stopped by cancellation or by its deadline.
const Error& CanceledError();
const Error& DeadlineExceededError();

// "interrupted by SIGINT" (or SIGTERM) once the process has received one of them after a
// context made by Context::WithSignals installed their handlers; success before. For the
// long loops that take no context (reading a large file chunk by chunk), so that the first
// signal ends them too.
Result<void> ProcessInterrupted();

// The key of a value carried by a context. Keys compare by identity (the address of a static
// ContextKey), so a value stored under one library's key is never seen through another's, even
// when their names are equal.
struct ContextKey {
  std::string_view name;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled by itself.
  Context();

  // A context cancelled when the process receives SIGINT or SIGTERM. Installs the handlers on
  // the first call; later calls share the same state.
  static Context WithSignals();

  // A child that shares cancellation and ends at `deadline` or at the parent's, whichever is first.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }

  // A child that shares cancellation and deadline and also carries `value` under `key` (hiding a
  // value the parent holds under the same key).
  Context WithValue(const ContextKey* key, std::any value) const;
  // The value held under `key` by this context or an ancestor, or nullptr.
  const std::any* Value(const ContextKey* key) const;

  void Cancel() const;
  bool Canceled() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // The reason this context is done (cancelled or past its deadline), or success.
  Result<void> Err() const;

  // Sleeps for `duration`, waking early when the context is done; returns Err() in that case.
  Result<void> Sleep(Clock::duration duration) const;

 private:
  struct State;
  struct ValueNode;
  std::shared_ptr<State> state_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<const ValueNode> values_;
};

}  // namespace kelvane::base

namespace kelvane {
using base::Context;
}
