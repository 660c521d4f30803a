/*
 * Checks the decimal arithmetic through text: operands are parsed, one operation runs, and the
 * result is compared as canonical text or as an error message. A table covers the ordinary and
 * failing cases of the five binary operations. Separate tests cover rounding at the 1000-digit
 * limit, where the coefficient and exponent are sometimes read directly, and negation with
 * comparison. The expected values thus also depend on Number's own parsing and printing.
 */
#include "hcl/number_ops.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kelvane::hcl {
namespace {

// A text that does not parse records a non-fatal failure and yields zero, so the remaining cases
// still run.
Number N(std::string_view text) {
  auto n = Number::Parse(text);
  EXPECT_TRUE(n.has_value()) << text;
  return n.value_or(Number());
}

enum class Op { kAdd, kSubtract, kMultiply, kDivide, kModulo };

// Folding success and failure into one string lets error cases sit in the same table as results.
std::string Apply(Op op, std::string_view a, std::string_view b) {
  Result<Number> r = [&] {
    switch (op) {
      case Op::kAdd:
        return Add(N(a), N(b));
      case Op::kSubtract:
        return Subtract(N(a), N(b));
      case Op::kMultiply:
        return Multiply(N(a), N(b));
      case Op::kDivide:
        return Divide(N(a), N(b));
      case Op::kModulo:
        return Modulo(N(a), N(b));
    }
    // Reached only for a value outside the enumerators; it gives the lambda a result on that path
    // too.
    return Result<Number>(Number());
  }();
  return r ? r->String() : "error: " + r.error().What();
}

struct Case {
  Op op;
  const char* a;
  const char* b;
  std::string want;
};

TEST(NumberOpsTest, ExactResults) {
  // In the modulo rows, 5.5 % 2 aligns to 55 mod 20 = 15 at exponent -1, while 1 % 0.3 reduces 1
  // and 10 modulo 3 separately and gets 1 at exponent -1. In the last row, 100e1000000 parses
  // because only the written exponent is limited, but it normalises to exponent 1000002; adding
  // 1000000 passes the limit of 2000000.
  const Case cases[] = {
      {Op::kAdd, "0.1", "0.2", "0.3"},
      {Op::kAdd, "1e3", "-1000", "0"},
      {Op::kAdd, "-1.5", "0.25", "-1.25"},
      {Op::kAdd, "18446744073709551615", "1", "18446744073709551616"},
      {Op::kAdd, "0", "-7", "-7"},
      {Op::kAdd, "999.999", "0.001", "1000"},
      {Op::kSubtract, "1", "0.0000001", "0.9999999"},
      {Op::kSubtract, "5", "5", "0"},
      {Op::kSubtract, "-2", "3", "-5"},
      {Op::kMultiply, "1.5", "-4", "-6"},
      {Op::kMultiply, "123456789012345678901234567890", "1e-20", "1234567890.1234567890123456789"},
      {Op::kMultiply, "-0.5", "-0.5", "0.25"},
      {Op::kMultiply, "0", "-3", "0"},
      {Op::kDivide, "1", "4", "0.25"},
      {Op::kDivide, "10", "2", "5"},
      {Op::kDivide, "-7", "2", "-3.5"},
      {Op::kDivide, "1", "1024", "0.0009765625"},
      {Op::kDivide, "1e3", "1e-3", "1000000"},
      {Op::kDivide, "0", "5", "0"},
      {Op::kDivide, "1", "3", "0.33333333333333333333333333333333333333333333333333"},
      {Op::kDivide, "2", "3", "0.66666666666666666666666666666666666666666666666667"},
      {Op::kDivide, "-10", "7", "-1.4285714285714285714285714285714285714285714285714"},
      {Op::kModulo, "7", "3", "1"},
      {Op::kModulo, "-7", "3", "-1"},
      {Op::kModulo, "7", "-3", "1"},
      {Op::kModulo, "5.5", "2", "1.5"},
      {Op::kModulo, "1", "0.3", "0.1"},
      {Op::kModulo, "2", "5", "2"},
      {Op::kModulo, "6", "3", "0"},
      {Op::kModulo, "1e100", "7", "4"},  // 10^100 mod 7 = 10^(100 mod 6) mod 7 = 10^4 mod 7
      {Op::kDivide, "1", "0", "error: division by zero"},
      {Op::kModulo, "1", "0", "error: division by zero"},
      {Op::kMultiply, "100e1000000", "1e1000000", "error: number out of range"},
  };
  for (const Case& c : cases) {
    // The operation and operands are printed on failure, since all rows share this one line.
    EXPECT_EQ(Apply(c.op, c.a, c.b), c.want) << static_cast<int>(c.op) << " " << c.a << " " << c.b;
  }
}

TEST(NumberOpsTest, LongResultsRoundHalfToEven) {
  // 1e1000000 + 1 would need a million digits: it rounds back to 1e1000000 without spelling them.
  auto huge = Add(N("1e1000000"), N("1"));
  // ASSERT stops the test here, because the lines below dereference the result.
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->coefficient(), "1");
  // Add replaces the 1 by 1e998997, so the aligned operand has 1004 digits, and the dropped tail
  // begins with 0 and rounds down.
  EXPECT_EQ(huge->exponent(), 1000000);

  // Just under: 1e1000 - 1e-5 is 999...9.99999; rounded to 1000 digits it is 1e1000 again,
  // while a nearer neighbour keeps all its digits.
  auto below = Subtract(N("1e999"), N("1"));
  ASSERT_TRUE(below.has_value());
  // The difference has 999 digits, within the limit, so nothing is rounded.
  EXPECT_EQ(below->coefficient(), std::string(999, '9'));
  // The small operand is replaced by 1e-3, leaving 1003 nines. Rounding up then carries through
  // all 1000 kept digits and puts a new 1 in front.
  auto rounded = Subtract(N("1e1000"), N("1e-5"));
  ASSERT_TRUE(rounded.has_value());
  EXPECT_EQ(rounded->String(), "1" + std::string(1000, '0'));

  // Ties go to the even neighbour at the thousandth digit.
  std::string ones(999, '1');
  // The operand already has 1000 digits, so the added 5 is the single dropped digit and the parity
  // of the last kept digit decides.
  auto tie_down = Add(N(ones + "2"), N("0.5"));  // ...2.5 -> ...2
  ASSERT_TRUE(tie_down.has_value());
  EXPECT_EQ(tie_down->String(), ones + "2");
  auto tie_up = Add(N(ones + "3"), N("0.5"));  // ...3.5 -> ...4
  ASSERT_TRUE(tie_up.has_value());
  EXPECT_EQ(tie_up->String(), ones + "4");
  // The final 1 lies far behind the dropped 5, so the rounding has to look at the whole dropped
  // tail to see that this is no tie.
  auto sticky = Add(N(ones + "2"), N("0.5000000000000000001"));  // above the tie -> up
  ASSERT_TRUE(sticky.has_value());
  EXPECT_EQ(sticky->String(), ones + "3");
}

TEST(NumberOpsTest, NegateAndCompare) {
  EXPECT_EQ(Negate(N("1.5")).String(), "-1.5");
  EXPECT_EQ(Negate(N("-2")).String(), "2");
  // Negate flips the sign of zero as well; FromParts is what drops it again.
  EXPECT_FALSE(Negate(N("0")).negative());
  EXPECT_LT(N("-1"), N("0.5"));
  EXPECT_LT(N("0.25"), N("0.5"));
  // Equality compares the fields one by one, so this holds only because parsing removes the
  // trailing zero.
  EXPECT_EQ(N("1.50"), N("1.5"));
}

}  // namespace
}  // namespace kelvane::hcl
