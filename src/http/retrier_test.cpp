#include "http/retrier.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::http {
namespace {

using namespace std::chrono_literals;

// An attempt that fails with "failure N" until its `succeed_on`-th call (0: never).
struct CountingAttempt {
  int succeed_on = 0;
  int calls = 0;
  Result<void> operator()() {
    ++calls;
    if (calls == succeed_on) return {};
    return Fail("failure {}", calls);
  }
};

TEST(RetryTest, AttemptsUntilSuccessOrTheLimit) {
  struct Case {
    int attempts;
    int succeed_on;
    int want_calls;
    const char* want_error;  // nullptr: success
  };
  for (const Case& c : {
           Case{3, 1, 1, nullptr},
           Case{3, 3, 3, nullptr},
           Case{5, 0, 5, "failure 5"},
           Case{1, 0, 1, "failure 1"},
           Case{0, 0, 1, "failure 1"},  // never fewer than one attempt
           Case{-2, 1, 1, nullptr},
       }) {
    CountingAttempt attempt{c.succeed_on};
    auto result = Retry(Context(), [&] { return attempt(); },
                        {WithAttempts(c.attempts), WithBackoffDuration(1ms)});
    EXPECT_EQ(attempt.calls, c.want_calls) << c.attempts << "/" << c.succeed_on;
    if (c.want_error == nullptr) {
      EXPECT_TRUE(result) << result.error().What();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().What(), c.want_error);
    }
  }
}

TEST(RetryTest, DefaultsToThreeAttemptsAndStopsAtANonRetriableError) {
  CountingAttempt attempt;
  EXPECT_FALSE(Retry(Context(), [&] { return attempt(); }, {WithBackoffDuration(0ms)}));
  EXPECT_EQ(attempt.calls, 3);

  const Error fatal("fatal");
  int calls = 0;
  auto result = Retry(Context(),
                      [&]() -> Result<void> {
                        ++calls;
                        return FailWrap(fatal, "attempt {}", calls);
                      },
                      {WithAttempts(5), WithBackoffDuration(1ms), WithNonRetriableErrors({fatal})});
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "attempt 1: fatal");
}

TEST(RetryTest, ADoneContextEndsTheWaitWithItsError) {
  // Only the context can end a wait this long in time; when it does not, a second attempt
  // follows and the test fails.
  Context ctx;
  int calls = 0;
  auto canceled = Retry(ctx,
                        [&]() -> Result<void> {
                          ++calls;
                          ctx.Cancel();
                          return Fail("unavailable");
                        },
                        {WithAttempts(5), WithBackoffDuration(30s)});
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(base::CanceledError()));

  calls = 0;
  auto expired = Retry(Context().WithTimeout(20ms),
                       [&]() -> Result<void> {
                         ++calls;
                         return Fail("unavailable");
                       },
                       {WithAttempts(5), WithBackoffDuration(30s)});
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().Is(base::DeadlineExceededError()));
}

TEST(RetryTickerTest, KeepsItsRhythmAndHoldsOneTick) {
  using Clock = RetryTicker::Clock;
  const Clock::time_point t0{};
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };

  RetryTicker ticker(t0, 10ms);
  EXPECT_EQ(ticker.Take(at(1)), at(10));   // a fast attempt waits for the next tick
  EXPECT_EQ(ticker.Take(at(12)), at(20));  // the rhythm holds from the start
  EXPECT_EQ(ticker.Take(at(45)), at(45));  // ticks 30 and 40 fell: one held, no wait
  EXPECT_EQ(ticker.Take(at(46)), at(50));  // tick 40 was dropped, not held too
  EXPECT_EQ(ticker.Take(at(60)), at(60));  // a tick exactly now counts as fallen

  RetryTicker immediate(t0, 0ms);
  EXPECT_EQ(immediate.Take(at(5)), at(5));
}

}  // namespace
}  // namespace kelvane::http
