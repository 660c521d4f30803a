/*
 * Checks the rendering of values as HCL text, from the test for a single interpolation and the
 * expansion of exponents up to whole nested values. The tables pair an input with the exact text
 * wanted, including spaces and line breaks, so a change of layout in the renderer shows up here.
 */
#include "importer/local/hcl_value_text.hpp"

#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "hcl/writer.hpp"

namespace kelvane::importer::local {
namespace {

using nlohmann::json;

TEST(HclValueTextTest, SingleInterpolation) {
  struct Case {
    std::string text;
    bool want;
  };
  // Looking at both ends is not enough: "${a}-${b}" starts with "${" and ends with "}" but holds
  // two interpolations, while "${\"${x}\"}" is one with another nested in a string.
  const Case cases[] = {
      {"${var.a}", true},        {"${merge(local.x, { a = 1 })}", true},
      {"${a}-${b}", false},      {"prefix-${var.a}", false},
      {"${var.a}suffix", false}, {"${\"${x}\"}", true},
      {"${unclosed", false},     {"${}", true},
      {"plain", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hcl::write::IsSingleInterpolation(c.text), c.want) << c.text;
}

TEST(HclValueTextTest, PlainDecimalNeverUsesAnExponent) {
  EXPECT_EQ(PlainDecimal(3), "3");
  EXPECT_EQ(PlainDecimal(1.5), "1.5");
  EXPECT_EQ(PlainDecimal(0.1), "0.1");
  EXPECT_EQ(PlainDecimal(100), "100");
  EXPECT_EQ(PlainDecimal(1e21), "1000000000000000000000");
  // The point moves seven places left, so 2.5 gains six zeros after the point before its digits.
  EXPECT_EQ(PlainDecimal(-2.5e-7), "-0.00000025");
  EXPECT_EQ(PlainDecimal(1.25e17), "125000000000000000");
}

TEST(HclValueTextTest, TokensByKind) {
  struct Case {
    json value;
    std::string want;
  };
  // Floats with a whole value lose their fraction (3.0 gives "3"), but the exact number "1.50"
  // keeps its final zero. "Z" comes before "a" because upper-case letters have lower byte values.
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(true), "true"},
      {json(-42), "-42"},
      {json(3.0), "3"},
      {json(0.5), "0.5"},
      {json("${var.region}"), "var.region"},
      {json("${a}-${b}"), R"("${a}-${b}")"},
      {json("no interpolation"), R"("no interpolation")"},
      {json("say \"hi\"\n%{if x}y%{endif}"), R"("say \"hi\"\n%{if x}y%{endif}")"},
      {json(R"(a${upper("b")}c)"), R"("a${upper("b")}c")"},
      {json(R"({"k" = "${local.a["b"]}"})"), R"("{\"k\" = \"${local.a["b"]}\"}")"},
      {json::array({1.0, "x"}), R"([1, "x"])"},
      {json::array(), "[]"},
      {base::ExactNumber("1.50"), "1.50"},
      {base::ExactNumber("-12"), "-12"},
      {base::ExactNumber("2.5E3"), "2500"},
      {base::ExactNumber("0.05e1"), "0.5"},
      {base::ExactNumber("0.05e-1"), "0.005"},
      {json::object(), "{}"},
      {json{{"b", 1}, {"a", "${var.x}"}, {"Z", false}},
       "{\n\"Z\" = false\n\"a\" = var.x\n\"b\" = 1\n}"},
      {json::array({json{{"k", "v"}}}), "[{\n\"k\" = \"v\"\n}]"},
  };
  for (const auto& c : cases) {
    auto got = TokensForValue(c.value);
    // Stops the test here on a failure, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.value.dump();
    EXPECT_EQ(*got, c.want) << c.value.dump();
  }
}

TEST(HclValueTextTest, UnknownKindFails) {
  const json binary = json::binary({1, 2});
  // The binary sits behind a valid element, so its error has to come out through the list, with no
  // text added.
  auto got = TokensForValue(json::array({1, binary}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().What(), "unknown type binary");
}

}  // namespace
}  // namespace kelvane::importer::local
