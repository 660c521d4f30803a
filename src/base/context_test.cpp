#include "base/context.hpp"

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

// The first SIGINT or SIGTERM cancels every context made with WithSignals, saying which signal
// it was. The signal marks the whole process, so it is raised in a child of the test's own.
TEST(ContextSignalTest, AnInterruptCancelsWithItsName) {
  EXPECT_EXIT(
      {
        const Context ctx = Context::WithSignals();
        const bool before = ctx.Err().has_value() && ProcessInterrupted().has_value();
        std::raise(SIGTERM);
        const auto err = ctx.Err();
        const bool ok = before && !err && err.error().What() == "interrupted by SIGTERM" &&
                        err.error().Is(CanceledError()) && Context::WithSignals().Canceled() &&
                        !Context().Canceled() && !ProcessInterrupted() &&
                        ProcessInterrupted().error().What() == "interrupted by SIGTERM";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvane::base
