// Value codecs below the records: the nullable wrappers, numbers at the edges of their widths,
// date-times, and free-form values.

#include "client/runtime/codec.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kelvane::client::runtime {
namespace {

// Takes one wrapper through absent, null and value and back, then checks that reading JSON text
// reaches the same states.
TEST(NullableTest, ThreeStatesOnTheWire) {
  NullableString text;
  EXPECT_FALSE(text.IsSet());
  EXPECT_EQ(*text.MarshalJSON(), "null");  // absent writes null too: the record decides
  text.Set(std::nullopt);
  EXPECT_TRUE(text.IsSet());
  EXPECT_EQ(text.Get(), nullptr);
  text.Set("a<b");
  EXPECT_EQ(*text.MarshalJSON(), "\"a\\u003cb\"");
  text.Unset();
  EXPECT_FALSE(text.IsSet());

  // Reading null sets the wrapper but leaves no value: UnmarshalFresh returns false for null, so
  // UnmarshalJSON clears what was held. That is how null stays distinct from absent.
  NullableString read;
  ASSERT_TRUE(read.UnmarshalJSON("null").has_value());
  EXPECT_TRUE(read.IsSet());
  EXPECT_EQ(read.Get(), nullptr);
  EXPECT_FALSE(read.UnmarshalJSON("3").has_value());

  NullableInt32 number;
  EXPECT_TRUE(number.UnmarshalJSON("-2147483648").has_value());
  EXPECT_EQ(*number.Get(), std::numeric_limits<int32_t>::min());
  // The first number is one above the int32 maximum. 1.0 and 1e3 have whole values but are refused
  // because they are written with a fraction or an exponent, and the last is a string.
  for (const char* bad : {"2147483648", "1.0", "1e3", "\"1\""}) {
    EXPECT_FALSE(NullableInt32().UnmarshalJSON(bad).has_value()) << bad;
  }

  // The offset survives the round trip, while a fraction of zero is dropped on writing.
  NullableTime time;
  ASSERT_TRUE(time.UnmarshalJSON("\"2024-05-01T12:00:00.000+02:00\"").has_value());
  EXPECT_EQ(*time.MarshalJSON(), "\"2024-05-01T12:00:00+02:00\"");
  EXPECT_EQ(time.UnmarshalJSON("\"yesterday\"").error().What(),
            "parsing time \"yesterday\" as RFC 3339: bad date");
}

TEST(ValueCodecTest, NumbersWithinTheirWidthsOnly) {
  // The integer rows sit at the edges: -2147483649 is one below the int32 minimum,
  // 9223372036854775807 is the int64 maximum and the next row is one above it. A float32 takes all
  // three by rounding, since it is limited by range and not by digits.
  const struct {
    const char* json;
    bool int32_ok;
    bool int64_ok;
    bool float32_ok;
  } cases[] = {
      {"7", true, true, true},
      {"-2147483649", false, true, true},
      {"9223372036854775807", false, true, true},
      {"9223372036854775808", false, false, true},
      {"1.5", false, false, true},
      {"1e3", false, false, true},
      {"1e39", false, false, false},  // beyond a 32-bit float
      {"1e-50", false, false, true},  // rounds to zero
  };
  for (const auto& c : cases) {
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f32 = 0;
    EXPECT_EQ(UnmarshalValue(c.json, i32).has_value(), c.int32_ok) << c.json;
    EXPECT_EQ(UnmarshalValue(c.json, i64).has_value(), c.int64_ok) << c.json;
    EXPECT_EQ(UnmarshalValue(c.json, f32).has_value(), c.float32_ok) << c.json;
  }
  int32_t i32 = 0;
  EXPECT_EQ(UnmarshalValue("1.5", i32).error().What(),
            "json: cannot unmarshal number 1.5 into value of type int32");
  // The text is the shortest that reads back as the same 32-bit float; widened to a double first,
  // it would print as 0.10000000149011612.
  EXPECT_EQ(*MarshalValue(0.1f), "0.1");
  // JSON has no way to write infinity, so this must be an error and not some invented text.
  EXPECT_FALSE(MarshalValue(std::numeric_limits<double>::infinity()).has_value());
}

TEST(ValueCodecTest, FreeFormValuesHoldNumbersAsDoubles) {
  Any any;
  ASSERT_TRUE(UnmarshalValue(R"({"b":[1,2.5,"x",null,true],"a":1e23})", any).has_value());
  // Even a number written as 1 is held as a double, yet it is written back as 1 without a
  // fraction. The keys come back sorted, as nlohmann::json keeps its objects ordered.
  EXPECT_TRUE(any["b"][0].is_number_float());
  EXPECT_EQ(*MarshalValue(any), R"({"a":1e+23,"b":[1,2.5,"x",null,true]})");
  // 1e400 is beyond the largest double, about 1.8e308.
  EXPECT_EQ(UnmarshalValue("[1e400]", any).error().What(),
            "json: cannot unmarshal number 1e400 into value of type float64");
}

TEST(ValueCodecTest, DateTimesKeepTheirOffsetAndRefuseYearsBeyondFourDigits) {
  Time time;
  ASSERT_TRUE(UnmarshalValue("\"2024-05-01T10:00:00.5Z\"", time).has_value());
  EXPECT_EQ(*MarshalValue(time), "\"2024-05-01T10:00:00.5Z\"");
  EXPECT_EQ(*MarshalValue(Time{}), "\"0001-01-01T00:00:00Z\"");
  ASSERT_TRUE(UnmarshalValue("null", time).has_value());  // null leaves the value
  EXPECT_EQ(*MarshalValue(time), "\"2024-05-01T10:00:00.5Z\"");
  EXPECT_EQ(UnmarshalValue("3", time).error().What(),
            "Time.UnmarshalJSON: input is not a JSON string");
  // Time{} is the first day of year 1, so 400 days earlier lies before year 0, which has 366 days,
  // and no four-digit year can express it.
  time.seconds = -86400 * 400;
  EXPECT_FALSE(MarshalValue(time).has_value());
}

}  // namespace
}  // namespace kelvane::client::runtime
