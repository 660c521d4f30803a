#pragma once

// Retry: runs an attempt until it succeeds, a limited number of times, with a fixed back-off
// between attempts that wakes up on cancellation.
//
//   auto done = http::Retry(ctx, [&]() -> Result<void> { return SendOnce(); },
//                          {http::WithAttempts(5)});
//
// The back-off keeps a steady rhythm like a ticker started with the first attempt: fast
// attempts start one period apart, and an attempt that took longer than a period is followed by
// the next one at once. A wait also follows the last failed attempt.

#include <chrono>
#include <functional>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::http {

struct RetryOptions {
  int attempts = 3;  // at most this many attempts; values below 1 count as 1
  Context::Clock::duration backoff_duration = std::chrono::seconds(1);
  // Failures that end the loop at once: an attempt's error that is (or wraps) one of these.
  std::vector<Error> non_retriable_errors;
};

// An option edits the options record; Retry applies them in order over the defaults.
using RetryOption = std::function<void(RetryOptions&)>;

RetryOption WithAttempts(int n);
RetryOption WithBackoffDuration(Context::Clock::duration period);
RetryOption WithNonRetriableErrors(std::vector<Error> errors);

using RetryAttempt = std::function<Result<void>()>;

// Runs `attempt` until it succeeds (success), fails with a non-retriable error (that error), or
// the attempts are used up (the last failure). When `ctx` is done during a wait, returns the
// context's error without another attempt.
Result<void> Retry(const Context& ctx, const RetryAttempt& attempt,
                   const std::vector<RetryOption>& options = {});

// The back-off rhythm of Retry: ticks at start + k * period that hold at most one pending tick.
// Take(now) consumes a tick and returns when the wait that starts at `now` ends: at once when a
// tick fell since the last one was taken (the ticks after it are dropped), else at the next tick.
class RetryTicker {
 public:
  using Clock = Context::Clock;

  RetryTicker(Clock::time_point start, Clock::duration period);
  Clock::time_point Take(Clock::time_point now);

 private:
  Clock::time_point start_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace kelvane::http
