/*
 * Checks that RFC 3339 text survives a trip through ParseRFC3339 and FormatRFC3339 in its normal
 * form, and that malformed text is refused. The second test covers the JSON form, which adds a
 * limit on the year.
 */
#include "client/runtime/time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane::client::runtime {
namespace {

TEST(TimeTest, ParsesAndFormatsRfc3339WithOffsetsAndFractions) {
  // Each pair is the input and the text expected back. Trailing zeros of a fraction go, lower-case
  // "t" and "z" come back as capitals, and a tenth fraction digit does not survive, since nanos
  // holds nine.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.500Z", "2024-05-01T10:00:00.5Z"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00+02:00"},
      {"2024-05-01T12:00:00.000000000-05:30", "2024-05-01T12:00:00-05:30"},
      {"2024-02-29t23:59:59.123456789z", "2024-02-29T23:59:59.123456789Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1970-01-01T00:00:00.1234567891Z", "1970-01-01T00:00:00.123456789Z"},
  };
  for (const auto& [in, out] : cases) {
    auto t = ParseRFC3339(in);
    ASSERT_TRUE(t.has_value()) << in << ": " << t.error().What();
    EXPECT_EQ(FormatRFC3339(*t), out);
  }
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(ParseRFC3339("1970-01-01T01:00:00+01:00")->UnixSeconds(), 0);
  // Both are 10:00:00 UTC, and operator== leaves offset_seconds out.
  EXPECT_EQ(*ParseRFC3339("2024-05-01T12:00:00+02:00"), *ParseRFC3339("2024-05-01T10:00:00Z"));
  for (const char* bad : {"2024-05-01", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z",
                          "2024-05-01T10:00:00+0200", " 2024-05-01T10:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
  EXPECT_EQ(ParseRFC3339("x").error().What(), "parsing time \"x\" as RFC 3339: bad date");
}

TEST(TimeTest, JsonFormRefusesYearsOutsideFourDigits) {
  Time t = *ParseRFC3339("9999-12-31T23:59:59Z");
  EXPECT_TRUE(FormatRFC3339ForJson(t).has_value());
  // One second past the end of 9999 lands in year 10000.
  t.seconds += 1;
  EXPECT_EQ(FormatRFC3339ForJson(t).error().What(),
            "Time.MarshalJSON: year outside of range [0,9999]");
}

}  // namespace
}  // namespace kelvane::client::runtime
