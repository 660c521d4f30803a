#include "base/context.hpp"

#include <csignal>

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

// The first SIGINT or SIGTERM cancels every context made with WithSignals, saying which signal
// it was.
TEST(ContextSignalTest, AnInterruptCancelsWithItsName) {
  const Context ctx = Context::WithSignals();
  ASSERT_TRUE(ctx.Err().has_value());
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_FALSE(ctx.Err().has_value());
  EXPECT_EQ(ctx.Err().error().What(), "interrupted by SIGTERM");
  EXPECT_TRUE(ctx.Err().error().Is(CanceledError()));
  EXPECT_TRUE(Context::WithSignals().Canceled());
  EXPECT_FALSE(Context().Canceled());
}

}  // namespace
}  // namespace kelvane::base
