#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

TEST(StringsTest, SplitJoinReplaceTrim) {
  EXPECT_EQ(Split("a.b..c", "."), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(JoinStrings({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(ReplaceAll("${a}${b}", "${", "$${"), "$${a}$${b}");
  EXPECT_EQ(TrimSpace(" \t x y \n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(AsciiUpper("base.url-é"), "BASE.URL-é");
  EXPECT_EQ(AsciiLower("TOKEN"), "token");
  EXPECT_EQ(FormatList({"aws", "gcp"}), "[aws gcp]");
  EXPECT_EQ(FormatList({}), "[]");
}

TEST(StringsTest, QuoteLikeGo) {
  EXPECT_EQ(Quote("tag"), "\"tag\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")");
  EXPECT_EQ(Quote("héllo ✓"), "\"héllo ✓\"");
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
  EXPECT_EQ(Quote("\xe2\x80\xa8"), R"("\u2028")");
}

}  // namespace
}  // namespace kelvane::base
