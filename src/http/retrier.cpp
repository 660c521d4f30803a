#include "http/retrier.hpp"

#include <algorithm>

namespace kelvane::http {

namespace {

bool IsNonRetriable(const Error& error, const std::vector<Error>& non_retriable) {
  return std::any_of(non_retriable.begin(), non_retriable.end(),
                     [&](const Error& sentinel) { return error.Is(sentinel); });
}

Result<void> WaitForTick(const Context& ctx, RetryTicker& ticker) {
  KELVANE_CHECK(ctx.Err());
  const auto now = Context::Clock::now();
  const auto wake = ticker.Take(now);
  if (wake <= now) return {};
  return ctx.Sleep(wake - now);
}

}  // namespace

RetryOption WithAttempts(int n) {
  return [n](RetryOptions& options) { options.attempts = n; };
}

RetryOption WithBackoffDuration(Context::Clock::duration period) {
  return [period](RetryOptions& options) { options.backoff_duration = period; };
}

RetryOption WithNonRetriableErrors(std::vector<Error> errors) {
  return [errors = std::move(errors)](RetryOptions& options) {
    options.non_retriable_errors = errors;
  };
}

Result<void> Retry(const Context& ctx, const RetryAttempt& attempt,
                   const std::vector<RetryOption>& options) {
  RetryOptions config;
  for (const auto& option : options) option(config);
  // Fewer than one attempt would report success without having tried anything.
  const int attempts = std::max(1, config.attempts);

  RetryTicker ticker(Context::Clock::now(), config.backoff_duration);
  Result<void> last;
  for (int i = 0; i < attempts; ++i) {
    last = attempt();
    if (last) return last;
    if (IsNonRetriable(last.error(), config.non_retriable_errors)) return last;
    KELVANE_CHECK(WaitForTick(ctx, ticker));
  }
  return last;
}

RetryTicker::RetryTicker(Clock::time_point start, Clock::duration period)
    : start_(start), period_(period), next_(start + period) {}

RetryTicker::Clock::time_point RetryTicker::Take(Clock::time_point now) {
  if (period_ <= Clock::duration::zero()) return now;
  if (next_ > now) {
    const auto wake = next_;
    next_ += period_;
    return wake;
  }
  // A tick fell during the attempt and is held; the ones after it were dropped, so the next
  // tick is the first one still to come.
  next_ = start_ + ((now - start_) / period_ + 1) * period_;
  return now;
}

}  // namespace kelvane::http
