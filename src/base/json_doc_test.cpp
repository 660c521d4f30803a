/*
 * Covers the parser's messages, the walk over nodes, string decoding, overflow marks, the depth
 * limit, partial reads and key matching. Texts go through Parse or ParseFirst, and results are
 * checked through the public accessors, so the tape's layout shows only in how nodes follow one
 * another. The tables of cases name the failing input in their messages.
 */
#include "base/json_doc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/thread.hpp"

namespace kelvane::base {
namespace {

TEST(JsonDocTest, SyntaxErrorsReadAsTheStandardJsonReaderWords) {
  // Covers the two ways to fail: the text ends too early, or a byte does not fit where it stands.
  // "01" and "{} {}" hold a good first value and fail only because Parse allows nothing but white
  // space after it.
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
    // Must stop the test rather than go on, since the next line reads an error that a parsed
    // document does not have.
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

  // The value of the first member, the array under "a".
  JsonNode list = root.Members().begin().operator*().value;
  std::vector<std::string> raw;
  for (JsonNode element : list.Elements()) raw.push_back(std::string(element.Raw()));
  EXPECT_EQ(raw, (std::vector<std::string>{"1", "-2.5e3", "true", "null"}));
  EXPECT_TRUE(list.Elements().begin().operator*().IsIntegerNumber());

  JsonNode text = list.Next().Next();  // past the next member's key
  // Escapes resolved, a surrogate pair joined, a lone surrogate replaced.
  EXPECT_EQ(text.String(), "x\"\\/\b\f\n\r\tA\xf0\x9f\x98\x80\xef\xbf\xbd");
  EXPECT_EQ(text.Next().Size(), 0u);
}

TEST(JsonDocTest, InvalidUtf8InStringsBecomesReplacementCharacters) {
  // 0xff starts no sequence, and 0xc3 lacks its second byte because the string ends there; each
  // becomes a U+FFFD of its own.
  auto doc = JsonDoc::Parse("\"a\xff\xc3\"");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Root().String(), "a\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(JsonDocTest, NumbersBeyondTheDoubleRangeAreMarkedUpThroughTheirContainers) {
  // 1e-400 rounds to zero and sets no mark. The mark of 1e400 passes from the array under "c" to
  // the object under "b" and on to the root, while the array under "a" stays unmarked.
  auto doc = JsonDoc::Parse(R"({"a": [1e-400, 2], "b": {"c": [1e400]}})");
  ASSERT_TRUE(doc.has_value());
  JsonNode root = doc->Root();
  EXPECT_TRUE(root.HasOverflow());
  EXPECT_EQ(root.FirstOverflow(), "1e400");
  auto member = root.Members().begin();
  EXPECT_FALSE((*member).value.HasOverflow());  // underflow to zero is no error
  ++member;
  EXPECT_TRUE((*member).value.HasOverflow());
}

// The error of parsing `depth` nested arrays ("" when they parse), on a stack of the size the
// program decodes on, which the test's own may not have (the sanitizers' frames are larger).
std::string NestedArraysError(int depth) {
  // The brackets balance, so depth is the only thing that can make the parse fail.
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  return base::RunOnLargeStack([&text] {
    auto doc = JsonDoc::Parse(text);
    return doc ? std::string() : doc.error().What();
  });
}

TEST(JsonDocTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  // The first two depths lie on either side of the limit; the third shows that much deeper text
  // gets the same error.
  EXPECT_EQ(NestedArraysError(10000), "");
  EXPECT_EQ(NestedArraysError(10001), "exceeded max depth");
  EXPECT_EQ(NestedArraysError(20000), "exceeded max depth");
}

TEST(JsonDocTest, ParseFirstReadsTheFirstValueAndTellsWhereItStopped) {
  struct Case {
    std::string text;
    std::string error;  // "" when the first value reads
    // Offset from the start of the text, with leading white space counted: "  [1,2]" ends at 7.
    size_t end;
  };
  // In the first case the garbage after the first object would fail if it were read. In the last,
  // offset 7 is the closing brace, where a key had to follow the comma.
  const Case cases[] = {
      {R"({"a":1} {"b": garbage)", "", 7},
      {"  [1,2]", "", 7},
      {"null,", "", 4},
      {"12 34", "", 2},
      {"", "unexpected end of JSON input", 0},
      {R"({"a":)", "unexpected end of JSON input", 5},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string", 7},
  };
  for (const Case& c : cases) {
    // No case expects 99, so an `end` that was never written would fail the comparison.
    size_t end = 99;
    auto doc = JsonDoc::ParseFirst(c.text, &end);
    EXPECT_EQ(end, c.end) << c.text;
    if (c.error.empty()) {
      EXPECT_TRUE(doc.has_value()) << c.text << ": " << doc.error().What();
    } else {
      ASSERT_FALSE(doc.has_value()) << c.text;
      EXPECT_EQ(doc.error().What(), c.error) << c.text;
    }
  }
  auto doc = JsonDoc::ParseFirst(R"({"a":[1]} x)");
  ASSERT_TRUE(doc.has_value());
  // A container's raw text runs from its opening to its closing bracket, without the stray
  // characters after it.
  EXPECT_EQ(doc->Root().Raw(), R"({"a":[1]})");
}

TEST(JsonKeyMatchesTest, LetterCaseIsFoldedAsUnicodeSimpleFoldingDoes) {
  struct Case {
    const char* key;
    const char* name;
    bool matches;
  };
  // Some keys are split into two literals because a hex escape takes in every hex digit that
  // follows: the e of "ey" or the d of "id" would otherwise become part of the escape.
  const Case cases[] = {
      {"msg", "msg", true},
      {"MSG", "msg", true},
      {"ErrCode", "errCode", true},
      {"m\xC5\xBFg", "msg", true},  // the long s folds onto s
      {"\xC5\xBFSG", "ssg", true},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},  // the Kelvin sign folds onto k
      {"\xE2\x84\xAA", "K", true},
      {"\xC5\xBF", "k", false},
      {"\xC4\xB0"
       "d",
       "id", false},  // the dotted capital I folds onto nothing else
      {"\xC4\xB1"
       "d",
       "id", false},  // nor does the dotless i
      {"ms", "msg", false},
      {"msgs", "msg", false},
      {"", "", true},
      {"m\xFFg", "msg", false},  // invalid UTF-8 matches no letter
      {"root_backend", "ROOT_BACKEND", true},
      {"root-backend", "root_backend", false},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},  // outside ASCII a name matches only itself
      {"CAF\xC3\x89", "caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonKeyMatches(c.key, c.name), c.matches) << c.key << " / " << c.name;
  }
}

}  // namespace
}  // namespace kelvane::base
