#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {

// Close() reports what a failed close says, so that callers can name it; Release() hands the
// descriptor over open.
TEST(UniqueFdTest, CloseGivesTheErrnoOfAFailedCloseAndReleaseLeavesTheDescriptorOpen) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);

  const int released = writer.Release();
  EXPECT_FALSE(writer.Valid());
  EXPECT_EQ(writer.Close(), 0) << "nothing to close";
  EXPECT_EQ(::write(released, "x", 1), 1);
  ASSERT_EQ(::close(released), 0);

  UniqueFd moved = std::move(reader);
  EXPECT_FALSE(reader.Valid());
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_FALSE(moved.Valid());

  UniqueFd stale(fds[0]);  // closed above already
  EXPECT_EQ(stale.Close(), EBADF);
  EXPECT_FALSE(stale.Valid());
}

}  // namespace
}  // namespace kelvane::base
