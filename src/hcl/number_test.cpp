/*
 * Checks the decimal number type from the outside: parsing and printing, refusal of bad text, the
 * normalised fields, ordering, and conversion to and from machine numbers. Most cases start from
 * Parse, so a parsing error would show up in several tests at once.
 */
#include "hcl/number.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvane::hcl {
namespace {

TEST(NumberTest, ParsesLiteralsToCanonicalText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"},
      {"007", "7"},
      {"0.50", "0.5"},
      {"1.0", "1"},
      {"1e3", "1000"},
      {"1E3", "1000"},
      {"2e+10", "20000000000"},
      {"15e-3", "0.015"},
      {"1.25e2", "125"},
      {"1e-20", "0.00000000000000000001"},
      {"0.000", "0"},
      {"-0.0", "0"},
      {"-12.5", "-12.5"},
      {"18446744073709551617", "18446744073709551617"},
      {"3.14159265358979323846264338327950288419716939937510",
       "3.1415926535897932384626433832795028841971693993751"},
      {"0.1", "0.1"},
  };
  for (const auto& [text, want] : cases) {
    std::optional<Number> n = Number::Parse(text);
    // The check must come before the dereference below; a failure ends the whole test, not just
    // this case.
    ASSERT_TRUE(n.has_value()) << text;
    EXPECT_EQ(n->String(), want) << text;
  }
}

TEST(NumberTest, RejectsMalformedText) {
  // The last text is well formed but lies one past kMaxExponent; the others lack a required digit
  // or contain a stray character.
  for (const char* text : {"", "-", "1.", ".5", "1e", "1e+", "abc", "1x", "1e1000001"}) {
    EXPECT_FALSE(Number::Parse(text).has_value()) << text;
  }
}

TEST(NumberTest, RepresentationIsNormalised) {
  // Two leading zeros vanish without effect, while the two trailing ones raise the exponent from
  // -4 to -2.
  const Number n = Number::FromParts(false, "0012300", -4);
  EXPECT_EQ(n.coefficient(), "123");
  EXPECT_EQ(n.exponent(), -2);
  EXPECT_EQ(n.String(), "1.23");
  EXPECT_EQ(Number::FromParts(true, "000", 5), Number());
  EXPECT_FALSE(Number::FromParts(true, "0", 0).negative());
  EXPECT_EQ(*Number::Parse("1e3"), Number::FromInt64(1000));
}

TEST(NumberTest, ComparesByValue) {
  auto n = [](const char* s) { return *Number::Parse(s); };
  EXPECT_LT(n("-2"), n("-1.5"));
  EXPECT_LT(n("-1.5"), n("0"));
  EXPECT_LT(n("0"), n("0.001"));
  EXPECT_LT(n("0.999"), n("1"));
  // The operands differ only in the 22nd decimal place, which a comparison through double would
  // miss.
  EXPECT_LT(n("1"), n("1.0000000000000000000001"));
  // The shorter coefficient is the larger number here: the leading positions, 2 and 3, decide
  // before any digit is compared.
  EXPECT_LT(n("99"), n("1e2"));
  EXPECT_EQ(n("1e2"), n("100.0"));
  EXPECT_GT(n("-1"), n("-10"));
}

TEST(NumberTest, ConvertsToMachineNumbers) {
  EXPECT_EQ(Number::FromInt64(INT64_MIN).ToInt64(), INT64_MIN);
  EXPECT_EQ(Number::FromInt64(INT64_MAX).ToInt64(), INT64_MAX);
  EXPECT_EQ(Number::FromInt64(INT64_MIN).String(), "-9223372036854775808");
  // 2^63 has 19 digits and so passes the length check; the limit for positive values refuses it.
  EXPECT_FALSE(Number::Parse("9223372036854775808")->ToInt64().has_value());
  EXPECT_FALSE(Number::Parse("1.5")->ToInt64().has_value());
  EXPECT_EQ(Number::Parse("12e2")->ToInt64(), 1200);
  EXPECT_EQ(Number::FromUint64(UINT64_MAX).String(), "18446744073709551615");
  EXPECT_DOUBLE_EQ(Number::Parse("-0.25")->ToDouble(), -0.25);
}

}  // namespace
}  // namespace kelvane::hcl
