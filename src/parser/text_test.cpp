/*
 * Checks the text helpers on fixed inputs, among them empty text, the root, surplus ".." steps and
 * multi-byte characters.
 */
#include "parser/text.hpp"

#include <gtest/gtest.h>

namespace kelvane::parser {
namespace {

TEST(TextTest, TrimSpaceRemovesAsciiAndUnicodeSpace) {
  EXPECT_EQ(TrimSpace(" \t\n x y \r\v\f"), "x y");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE2\x80\x83"), "x");  // NBSP, EM SPACE
  EXPECT_EQ(TrimSpace("\xC3\xA9"), "\xC3\xA9");        // é is not space
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(TextTest, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},    {"a/./b.txt", "a/b.txt"}, {"x/../y", "y"},   {"/a//b/", "/a/b"},
      {"/..", "/"}, {"../../a", "../../a"},   {"a/../..", ".."}, {"/a/b/../../..", "/"},
      {"./", "."},  {"a/b/../c/.", "a/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(TextTest, RelativeAndBase) {
  EXPECT_EQ(RelativePath("/src", "/src/a/b.txt"), "a/b.txt");
  EXPECT_EQ(RelativePath("/src", "/src"), ".");
  // One element is shared, so one ".." leaves "infra" and the rest of the target follows.
  EXPECT_EQ(RelativePath("/src/infra", "/src/shared/x.txt"), "../shared/x.txt");
  EXPECT_EQ(RelativePath("/", "/etc"), "etc");
  EXPECT_EQ(BaseName("/src/infra/"), "infra");
  EXPECT_EQ(BaseName("/"), "/");
  EXPECT_EQ(Extension("a.tf.json"), ".json");
  EXPECT_EQ(Extension("tf"), "");
  // The last dot counts even at index 0, so a bare ".tf" is all extension.
  EXPECT_EQ(Extension(".tf"), ".tf");
}

}  // namespace
}  // namespace kelvane::parser
