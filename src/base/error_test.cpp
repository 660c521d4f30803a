/*
 * Checks how errors chain, match and print, and how contexts end sleeps and hand down values. Half
 * and Quarter are small failing functions that drive the propagation macro and the wrapping
 * shorthand. The context tests ask for hour-long sleeps, so they finish quickly only if
 * cancellation or a deadline really cuts the sleep short.
 */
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
  // An odd x leaves here with Half's error unchanged, so Quarter(3) reads "3 is odd".
  KELVANE_TRY(int half, Half(x));
  auto quarter = Half(half);
  // Only the second halving is wrapped: 6 gives 3, which is odd, hence "failed to quarter 6: 3 is
  // odd".
  if (!quarter) return FailWrap(quarter.error(), "failed to quarter {}", x);
  return *quarter;
}

TEST(ErrorTest, WrapChainsTextAndKeepsSentinelsAndPayloads) {
  static const Error kNotFound("not found");
  Error inner = Error::WithPayload("status 404", ApiPayload{404}, kNotFound);
  Error outer = Wrap(inner, "failed to read directory {}", "x");
  EXPECT_EQ(outer.What(), "failed to read directory x: status 404");
  EXPECT_TRUE(outer.Is(kNotFound));
  // Same words but a new node, so it must not match.
  EXPECT_FALSE(outer.Is(Error("not found")));
  ASSERT_NE(outer.As<ApiPayload>(), nullptr);
  EXPECT_EQ(outer.As<ApiPayload>()->status, 404);
  // The payload type has to match exactly; int is not found although ApiPayload holds one.
  EXPECT_EQ(outer.As<int>(), nullptr);
}

TEST(ErrorTest, DisplayTextEscapesEachErrorsWordsAndKeepsTheLinesOfAList) {
  // Outside text anywhere in a chain: escaped, the chain's own words as they are.
  Error forged = Wrap(Error("aws\x1b[2J\nError: forged is not a valid CloudProvider"),
                      "error retrieving \"{}\"", "x\ry");
  EXPECT_EQ(forged.DisplayText(),
            R"(error retrieving "x\ry": aws\x1b[2J\nError: forged is not a valid CloudProvider)");

  // A list keeps its lines; each item is escaped, as is a text wrapped around the list.
  Error list = JoinErrors({Error("first\nline"), Wrap(Error("b\x1b"), "second")});
  // What keeps the raw line break and escape byte; only DisplayText escapes them.
  EXPECT_EQ(list.What(), "2 errors occurred:\n\t* first\nline\n\t* second: b\x1b\n\n");
  ASSERT_NE(list.As<ErrorList>(), nullptr);
  EXPECT_EQ(Wrap(list, "invalid\t{}", "strategy").DisplayText(),
            "invalid\\tstrategy: 2 errors occurred:\n\t* first\\nline\n\t* second: b\\x1b\n\n");
  EXPECT_EQ(JoinErrors({Error("only")}).DisplayText(), "1 error occurred:\n\t* only\n\n");

  // The program's own lines, around quoted outside text, stay as they are.
  const std::string suggestions =
      "unknown command \"x\\x1b\" for \"kelvane\"\n\nDid you mean this?\n\timport\n";
  EXPECT_EQ(OwnLinesError(suggestions).DisplayText(), suggestions);

  // A text that does not end in its cause's text is escaped whole.
  EXPECT_EQ(Error::Wrapping("own\nwords", Error("cause")).DisplayText(), R"(own\nwords)");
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
  // Cancelling the copy must reach ctx, which shows that copies share one cancellation state.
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
  // Same name, different address: keys are compared by pointer, so this one must find nothing.
  static const ContextKey same_name{"serverIndex"};
  Context parent = Context().WithValue(&first, 1);
  // The child's 2 hides the inherited 1 without changing the parent.
  Context child = parent.WithTimeout(std::chrono::hours(1)).WithValue(&first, 2);
  ASSERT_NE(child.Value(&first), nullptr);
  EXPECT_EQ(std::any_cast<int>(*child.Value(&first)), 2);
  EXPECT_EQ(std::any_cast<int>(*parent.Value(&first)), 1);
  EXPECT_EQ(parent.Value(&same_name), nullptr);
  // Cancelling a child ends its parent as well: neither WithTimeout nor WithValue starts a
  // separate cancellation.
  child.Cancel();
  EXPECT_TRUE(parent.Canceled());
}

}  // namespace
}  // namespace kelvane::base
