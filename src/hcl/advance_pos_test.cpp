#include <string_view>

#include <gtest/gtest.h>

#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

// The ASCII fast path must land exactly where grapheme segmentation does.
TEST(AdvancePosTest, AsciiMatchesGraphemeWalk) {
  const Pos start{3, 7, 10};
  for (std::string_view text :
       {"", "abc", "\n", "\r\n", "# note\n", "// x\r\n", "a\nbc", "a\n\nbc\n", "\r", "a\rb",
        "\t \n\t", "/* a\n b\n */", "x\r\n\r\ny",
        // Longer texts go eight bytes at a time: newlines and the end at every offset.
        "# a comment that is long enough\n", "0123456\n89abcdef\n", "01234567\n9abcdefgh",
        "0123456789abcdef", "0123456789abcdef0", "\n123456789abcdefghijklmnop"}) {
    SCOPED_TRACE(testing::Message() << '"' << text << '"');
    const Pos fast = AdvancePos(start, text);
    const Pos slow = AdvancePosSlow(start, text);
    EXPECT_EQ(fast.byte, slow.byte);
    EXPECT_EQ(fast.line, slow.line);
    EXPECT_EQ(fast.column, slow.column);
  }
}

TEST(AdvancePosTest, NonAsciiCountsClusters) {
  const Pos p = AdvancePos(Pos{1, 1, 0}, "e\xCC\x81x\n\xC3\xA9");  // e + combining acute, x, é
  EXPECT_EQ(p.byte, 7);
  EXPECT_EQ(p.line, 2);
  EXPECT_EQ(p.column, 2);
  // A non-ASCII character after a run of plain text is still counted as one cluster.
  const Pos q = AdvancePos(Pos{1, 1, 0}, "# 0123456789 caf\xC3\xA9 e\xCC\x81");
  EXPECT_EQ(q.byte, 22);
  EXPECT_EQ(q.column, 20);
}

}  // namespace
}  // namespace kelvane::hcl
