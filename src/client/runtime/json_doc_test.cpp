/*
 * Pins down which JSON texts the parser accepts, the exact words of its errors and how a parsed
 * document is walked, then which RFC 3339 times are read and how they are printed. A document is
 * parsed once and visited through nodes starting at its root. Syntax errors and too deep nesting
 * fail the parse itself, whereas a number too large for a double lets it succeed and leaves a mark
 * on the nodes.
 */
#include "client/runtime/json_doc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/thread.hpp"
#include "client/runtime/time.hpp"

namespace kelvane::client::runtime {
namespace {

// Text that stops too early, such as "[1," or "tru", gets the message about the unexpected end.
// Otherwise the message names the first character that cannot continue the text: "01" is the
// complete value 0 followed by a stray 1, and "nul1" fails at its fourth character, where an l was
// due.
TEST(JsonDocTest, SyntaxErrorsReadAsTheStandardJsonReaderWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
      {R"("\u12x4")", "invalid character 'x' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
  };
  for (const auto& [text, message] : cases) {
    auto doc = JsonDoc::Parse(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().What(), message) << text;
  }
}

TEST(JsonDocTest, WalksContainersAndDecodesStringsAsTheStandardReaderDoes) {
  auto doc = JsonDoc::Parse(
      R"( {"a": [1, -2.5e3, true, null], "b\u00e9": "x\"\\\/\b\f\n\r\t\u0041\ud83d\ude00\ud800", "c": {}} )");
  ASSERT_TRUE(doc.has_value()) << doc.error().What();
  JsonNode root = doc->Root();
  ASSERT_TRUE(root.IsObject());
  EXPECT_EQ(root.Size(), 3u);
  std::vector<std::string> keys;
  std::vector<JsonKind> kinds;
  for (auto [key, value] : root.Members()) {
    keys.push_back(key.String());
    kinds.push_back(value.Kind());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b\xc3\xa9", "c"}));
  EXPECT_EQ(kinds, (std::vector<JsonKind>{JsonKind::kArray, JsonKind::kString, JsonKind::kObject}));

  JsonNode list = root.Members().begin().operator*().value;
  // Raw keeps a number as it was written, so -2.5e3 does not turn into -2500.
  std::vector<std::string> raw;
  for (JsonNode element : list.Elements()) raw.push_back(std::string(element.Raw()));
  EXPECT_EQ(raw, (std::vector<std::string>{"1", "-2.5e3", "true", "null"}));
  EXPECT_TRUE(list.Elements().begin().operator*().IsIntegerNumber());

  JsonNode text = list.Next().Next();  // past the next member's key
  // Escapes resolved, a surrogate pair joined, a lone surrogate replaced.
  EXPECT_EQ(text.String(), "x\"\\/\b\f\n\r\tA\xf0\x9f\x98\x80\xef\xbf\xbd");
  EXPECT_EQ(text.Next().Size(), 0u);
}

// Each bad byte gets a replacement character of its own (ef bf bd): ff never occurs in UTF-8, and
// c3 starts a two-byte sequence that the closing quote cuts short.
TEST(JsonDocTest, InvalidUtf8InStringsBecomesReplacementCharacters) {
  auto doc = JsonDoc::Parse("\"a\xff\xc3\"");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Root().String(), "a\xef\xbf\xbd\xef\xbf\xbd");
}

// The largest double is about 1.8e308, so 1e400 overflows, and its mark reaches both the member b
// and the root.
TEST(JsonDocTest, NumbersBeyondTheDoubleRangeAreMarkedUpThroughTheirContainers) {
  auto doc = JsonDoc::Parse(R"({"a": [1e-400, 2], "b": {"c": [1e400]}})");
  ASSERT_TRUE(doc.has_value());
  JsonNode root = doc->Root();
  EXPECT_TRUE(root.HasOverflow());
  // The number is reported as written. 1e-400 stands earlier in the text, so this also shows that
  // underflow is passed over.
  EXPECT_EQ(root.FirstOverflow(), "1e400");
  auto member = root.Members().begin();
  EXPECT_FALSE((*member).value.HasOverflow());  // underflow to zero is no error
  ++member;
  EXPECT_TRUE((*member).value.HasOverflow());
}

// The error of parsing `depth` nested arrays ("" when they parse), on a stack of the size the
// program decodes on, which the test's own may not have (the sanitizers' frames are larger).
std::string NestedArraysError(int depth) {
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  return base::RunOnLargeStack([&text] {
    // The document is also destroyed inside the lambda, so that work stays on the large stack as
    // well.
    auto doc = JsonDoc::Parse(text);
    return doc ? std::string() : doc.error().What();
  });
}

// The limit is inclusive: 10000 open arrays parse and one more is refused.
TEST(JsonDocTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  EXPECT_EQ(NestedArraysError(10000), "");
  EXPECT_EQ(NestedArraysError(10001), "exceeded max depth");
  EXPECT_EQ(NestedArraysError(20000), "exceeded max depth");
}

// The offset of the input is kept instead of being converted to UTC. Trailing zeros of the
// fraction go, so .500 prints as .5 and nine zeros print as nothing; precision ends at
// nanoseconds, so a tenth digit is lost. Lower-case t and z are read but printed in upper case.
TEST(TimeTest, ParsesAndFormatsRfc3339WithOffsetsAndFractions) {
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
  // One o'clock at an offset of one hour is midnight UTC: 3600 - 3600 = 0 seconds.
  EXPECT_EQ(ParseRFC3339("1970-01-01T01:00:00+01:00")->UnixSeconds(), 0);
  // Equality compares the instants, although the two values print differently because of their
  // offsets.
  EXPECT_EQ(*ParseRFC3339("2024-05-01T12:00:00+02:00"), *ParseRFC3339("2024-05-01T10:00:00Z"));
  // In order: no time of day, month 13, February 29 in a common year, hour 24, no offset, a point
  // without digits, an offset without its colon, and a leading space.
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
  // One second more carries over into the year 10000, the first that needs five digits.
  t.seconds += 1;
  EXPECT_EQ(FormatRFC3339ForJson(t).error().What(),
            "Time.MarshalJSON: year outside of range [0,9999]");
}

}  // namespace
}  // namespace kelvane::client::runtime
