/*
 * Pins both functions to fixed results, since a changed hash or replacement would change the names
 * built from them.
 */
#include "base/hash.hpp"

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

TEST(ShortHashTest, KnownVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "jK18Pa"}, {"", "IOHZlk"}, {"main.tf", "uQEVhP"}, {"modules/vpc", "QQaacE"}};
  for (const auto& [text, want] : cases) EXPECT_EQ(ShortHash(text), want) << text;
}

TEST(TFIdentifierTest, ReplacesUnsafeCharacters) {
  EXPECT_EQ(TFIdentifier("my module.v2"), "my_module_v2");
  EXPECT_EQ(TFIdentifier("ok-Name_09"), "ok-Name_09");
  EXPECT_EQ(TFIdentifier("é/x"), "__x");  // one character, one "_"
  // 0xff can start no UTF-8 sequence, so it is replaced alone and the z after it survives.
  EXPECT_EQ(TFIdentifier("a\xffz"), "a_z");
  EXPECT_EQ(TFIdentifier(""), "");
}

}  // namespace
}  // namespace kelvane::base
