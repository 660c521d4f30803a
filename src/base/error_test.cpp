#include "base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/context.hpp"

namespace kelvane::base {
namespace {

struct ApiPayload {
  int status;
};

Result<int> Half(int x) {
  if (x % 2 != 0) return Fail("{} is odd", x);
  return x / 2;
}

Result<int> Quarter(int x) {
  KELVANE_TRY(int half, Half(x));
  auto quarter = Half(half);
  if (!quarter) return FailWrap(quarter.error(), "failed to quarter {}", x);
  return *quarter;
}

TEST(ErrorTest, WrapChainsTextAndKeepsSentinelsAndPayloads) {
  static const Error kNotFound("not found");
  Error inner = Error::WithPayload("status 404", ApiPayload{404}, kNotFound);
  Error outer = Wrap(inner, "failed to read directory {}", "x");
  EXPECT_EQ(outer.What(), "failed to read directory x: status 404");
  EXPECT_TRUE(outer.Is(kNotFound));
  EXPECT_FALSE(outer.Is(Error("not found")));
  ASSERT_NE(outer.As<ApiPayload>(), nullptr);
  EXPECT_EQ(outer.As<ApiPayload>()->status, 404);
  EXPECT_EQ(outer.As<int>(), nullptr);
}

TEST(ErrorTest, ErrnoErrorNamesOperationPathAndLowerCaseReason) {
  EXPECT_EQ(ErrnoReason(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoError("open", "/x/y", EACCES).What(), "open /x/y: permission denied");
}

TEST(ErrorTest, TryPropagates) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(3).error().What(), "3 is odd");
  EXPECT_EQ(Quarter(6).error().What(), "failed to quarter 6: 3 is odd");
}

TEST(ContextTest, CancelAndDeadlineEndSleep) {
  Context ctx;
  EXPECT_TRUE(ctx.Sleep(std::chrono::milliseconds(1)).has_value());
  Context copy = ctx;
  copy.Cancel();
  auto r = ctx.Sleep(std::chrono::hours(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(CanceledError()));

  Context timed = Context().WithTimeout(std::chrono::milliseconds(20));
  auto t = timed.Sleep(std::chrono::hours(1));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().What(), "context deadline exceeded");
}

TEST(ContextTest, ValuesAreFoundByKeyIdentityAndInheritedByChildren) {
  static const ContextKey first{"serverIndex"};
  static const ContextKey same_name{"serverIndex"};
  Context parent = Context().WithValue(&first, 1);
  Context child = parent.WithTimeout(std::chrono::hours(1)).WithValue(&first, 2);
  ASSERT_NE(child.Value(&first), nullptr);
  EXPECT_EQ(std::any_cast<int>(*child.Value(&first)), 2);
  EXPECT_EQ(std::any_cast<int>(*parent.Value(&first)), 1);
  EXPECT_EQ(parent.Value(&same_name), nullptr);
  child.Cancel();
  EXPECT_TRUE(parent.Canceled());
}

}  // namespace
}  // namespace kelvane::base
