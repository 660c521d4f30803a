/*
 * Pins the writer's output byte for byte: key order, string escapes, layout, number forms and
 * exact decimal text. Expected texts are written out in full, so a change of a single byte fails.
 * Dereferencing a result assumes success; the failure cases check has_value() first and then
 * compare the whole message.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kelvane::base {
namespace {

using nlohmann::json;

TEST(JsonWriterTest, CompactSortsKeysAndEscapesLikeGo) {
  json value = {{"b", 1},
                {"a", "<x> & \"y\"\n\t\x01\x7f"},
                {"c", {true, nullptr, json::array(), json::object()}},
                {"\xe2\x80\xa8", "\xe2\x80\xa9 \xff é"}};
  // The 0x7f byte is expected unescaped and stands in an ordinary literal, because a raw one would
  // keep the backslash. The U+2028 key sorts last, as its first byte, 0xe2, is above the ASCII
  // letters.
  EXPECT_EQ(*WriteJson(value), R"({"a":"\u003cx\u003e \u0026 \"y\"\n\t\u0001)"
                               "\x7f"
                               R"(","b":1,"c":[true,null,[],{}],"\u2028":"\u2029 \ufffd é"})");
  JsonFormat raw;
  raw.escape_html = false;
  EXPECT_EQ(*WriteJson(json("<&>"), raw), R"("<&>")");
}

TEST(JsonWriterTest, InvalidUtf8SequencesBecomeReplacementCharacters) {
  // Overlong slash, a lone surrogate and a truncated sequence.
  EXPECT_EQ(*WriteJson(json("\xc0\xaf|\xed\xa0\x80|\xe2\x82")),
            R"("\ufffd\ufffd|\ufffd\ufffd\ufffd|\ufffd\ufffd")");
}

TEST(JsonWriterTest, StringStyleSwitchesEachEscapeOnItsOwn) {
  // The newline keeps its short form in every case: short_control_escapes affects only \b and \f.
  const std::string text = "<\b\f\xc0\n\xe2\x80\xa8";
  struct Case {
    JsonStringStyle style;
    std::string want;
  };
  const Case cases[] = {
      {{}, R"("\u003c\b\f\ufffd\n\u2028")"},
      {{.escape_html = false}, R"("<\b\f\ufffd\n\u2028")"},
      {{.short_control_escapes = false}, R"("\u003c\u0008\u000c\ufffd\n\u2028")"},
      {{.replace_invalid_utf8 = false}, "\"\\u003c\\b\\f\xc0\\n\\u2028\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, text, c.style);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, IndentedLayout) {
  json value = {{"b", {1, 2}}, {"a", json::object()}, {"c", {{"d", json::array()}}}};
  EXPECT_EQ(*WriteJsonIndent(value, "", "  "),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {\n    \"d\": []\n  }\n}");
  // The prefix follows each line break, so the first line goes without it.
  EXPECT_EQ(*WriteJsonIndent(json{{"k", 1}}, ">", "\t"), "{\n>\t\"k\": 1\n>}");
  EXPECT_EQ(*WriteJsonIndent(json(3), "", "  "), "3");
}

TEST(JsonWriterTest, NumbersUseShortestGoForm) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal itself already rounds to
  // 9007199254740992.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100.0, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.2345e-10, "1.2345e-10"},
      {-2.5e300, "-2.5e+300"},
      {123456789.125, "123456789.125"},
      // Large doubles keep their shortest digits, padded with zeros, not every exact digit.
      {1.2345678901234567e19, "12345678901234567000"},
      {9007199254740993.0, "9007199254740992"},
      {-9007199254740993.0, "-9007199254740992"},
      {0.000123, "0.000123"},
      {-1234.5, "-1234.5"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(*WriteJson(json(v)), want) << want;
  // 123456789 is stored as the float 123456792. Its shortest digits are 12345679, and a zero fills
  // the last place.
  const std::pair<float, const char*> floats[] = {{0.1f, "0.1"},
                                                  {16777217.0f, "16777216"},
                                                  {123456789.0f, "123456790"},
                                                  {3.4e38f, "3.4e+38"},
                                                  {1e-7f, "1e-7"}};
  for (const auto& [v, want] : floats) EXPECT_EQ(*FormatJsonFloat32(v), want) << want;
  EXPECT_EQ(*WriteJson(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(*WriteJson(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  // The NaN sits inside an object, so its error has to come up through WriteObject with the
  // message unchanged.
  auto nan = WriteJson(json{{"x", std::nan("")}});
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().What(), "json: unsupported value: NaN");
}

TEST(JsonWriterTest, ExactNumbersKeepTheirText) {
  // A double could keep neither all the digits of the first number nor the trailing zero of the
  // second.
  json value = {{"n", ExactNumber("12345678901234567890.000001")}, {"m", ExactNumber("-0.10")}};
  EXPECT_TRUE(IsExactNumber(value["n"]));
  EXPECT_FALSE(IsExactNumber(json(1)));
  EXPECT_EQ(ExactNumberText(value["m"]), "-0.10");
  EXPECT_EQ(*WriteJson(value), R"({"m":-0.10,"n":12345678901234567890.000001})");

  // ExactNumber accepts all of these; only writing fails, here from within an array.
  for (const char* bad : {"", "01", "1.", ".5", "+1", "1e", "0x10", "1 "}) {
    auto r = WriteJson(json::array({ExactNumber(bad)}));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().What(), std::string("json: invalid number literal \"") + bad + "\"");
  }
  for (const char* good : {"0", "-0", "10", "1.25", "1e5", "2E-3", "-7.0e+12"}) {
    EXPECT_TRUE(IsJsonNumber(good)) << good;
  }
}

}  // namespace
}  // namespace kelvane::base
