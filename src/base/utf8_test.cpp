/*
 * Checks DecodeUtf8 on one valid sequence of each length, on several kinds of malformed bytes and
 * at a nonzero offset.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kelvane::base {
namespace {

TEST(Utf8Test, DecodesValidSequencesAndRejectsInvalidOnes) {
  struct Case {
    std::string_view bytes;
    char32_t rune;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x80\xa8", U'\u2028', 3},
      {"\xf0\x9f\x98\x80", U'\U0001f600', 4},
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x80\xaf", 0, 0},      // overlong in three bytes
      {"\xed\xa0\x80", 0, 0},      // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xe2\x82", 0, 0},          // truncated
      {"\x80", 0, 0},              // continuation byte alone
      {"\xc3(", 0, 0},             // lead byte without its continuation
  };
  for (const Case& c : cases) {
    const DecodedRune got = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    // Length 0 alone marks an invalid sequence, so the rune is compared for valid cases only.
    if (c.length != 0) {
      EXPECT_EQ(got.rune, c.rune) << testing::PrintToString(c.bytes);
    }
  }
}

// Starting at the second byte, the length must count the two bytes of the code point and not the x
// before it.
TEST(Utf8Test, DecodesAtAnOffset) {
  const DecodedRune got = DecodeUtf8("x\xc3\xa9", 1);
  EXPECT_EQ(got.rune, U'\u00e9');
  EXPECT_EQ(got.length, 2u);
}

}  // namespace
}  // namespace kelvane::base
