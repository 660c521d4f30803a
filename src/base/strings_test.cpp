/*
 * Pins the text helpers to exact byte results. The cases gather at the edges: empty input, bytes
 * outside ASCII, invalid UTF-8 and valid code points that are not printable. Quote and
 * EscapeControls get similar control characters, which shows where they part: Quote also adds
 * quotation marks and escapes backslashes.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

TEST(StringsTest, SplitJoinReplaceTrim) {
  EXPECT_EQ(Split("a.b..c", "."), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(JoinStrings({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(JoinStrings(std::vector<std::string>{"a", "", "c"}, "."), "a..c");
  EXPECT_EQ(JoinStrings(std::vector<std::string>{}, "."), "");
  EXPECT_EQ(JoinStrings({"only"}, "."), "only");
  // The replacement contains the searched text, so what has been written out must not be searched
  // again, or replacing would never end.
  EXPECT_EQ(ReplaceAll("${a}${b}", "${", "$${"), "$${a}$${b}");
  EXPECT_EQ(TrimSpace(" \t x y \n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(AsciiUpper("base.url-é"), "BASE.URL-é");
  EXPECT_EQ(AsciiLower("TOKEN"), "token");
  EXPECT_EQ(AsciiLowerFirst("Permission Denied"), "permission Denied");
  EXPECT_EQ(AsciiLowerFirst(""), "");
  EXPECT_EQ(FormatList({"aws", "gcp"}), "[aws gcp]");
  EXPECT_EQ(FormatList({}), "[]");
}

TEST(StringsTest, QuoteLikeGo) {
  EXPECT_EQ(Quote("tag"), "\"tag\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")");
  EXPECT_EQ(Quote("\a\b\f\r\v\x1f"), R"("\a\b\f\r\v\x1f")");
  EXPECT_EQ(Quote("héllo ✓"), "\"héllo ✓\"");
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
  // These bytes are valid UTF-8 for U+2028, so the code point is escaped as a whole, not byte by
  // byte as \xff is.
  EXPECT_EQ(Quote("\xe2\x80\xa8"), R"("\u2028")");
  EXPECT_EQ(Quote("\xf3\xa0\x80\x81"), R"("\U000e0001")");  // a format character past the BMP
}

TEST(StringsTest, EscapeControlsWritesOutWhatCouldDriveATerminal) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: \x9b directly
  // followed by 2 would be read as one value.
  for (const Case& c : {
           // A screen clear and a line of its own.
           Case{"aws\x1b[2J\nError: forged", R"(aws\x1b[2J\nError: forged)"},
           Case{"\r\t\a\b\f\v\x01\x7f", R"(\r\t\a\b\f\v\x01\x7f)"},
           // C1 controls (CSI) and bytes that are not UTF-8.
           Case{"\xc2\x9b"
                "2J \xc2\x85",
                R"(\u009b2J \u0085)"},
           Case{"a\xff"
                "b\xe2\x80",
                R"(a\xffb\xe2\x80)"},
           // Printable UTF-8, quotes and backslashes stay.
           Case{"h\u00e9llo \u2713 \u00a0 \"q\" C:\\x \U0001f600",
                "h\u00e9llo \u2713 \u00a0 \"q\" C:\\x \U0001f600"},
           Case{"", ""},
       }) {
    EXPECT_EQ(EscapeControls(c.text), c.want) << Quote(c.text);
  }
}

TEST(StringsTest, PrintableRunesFollowGo) {
  for (char32_t printable : {U' ', U'a', U'\u0301', U'\u00e9', U'\U0001f600', U'\u2713'}) {
    EXPECT_TRUE(IsPrintableRune(printable)) << static_cast<unsigned>(printable);
  }
  // U+00a0 is refused here yet kept by EscapeControls, so the two cannot share one rule.
  for (char32_t other : {U'\t', U'\u00a0', U'\u200b', U'\u2029', U'\u3000', U'\ue000', U'\u0378'}) {
    EXPECT_FALSE(IsPrintableRune(other)) << static_cast<unsigned>(other);
  }
}

}  // namespace
}  // namespace kelvane::base
