#include "base/lock_file.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "base/testing_util.hpp"

namespace kelvane::base {
namespace {
namespace fs = std::filesystem;

class LockFileTest : public testing::TempDirTest {};

// The lock admits one holder at a time and exists on disk only while it is held.
TEST_F(LockFileTest, RefusesASecondHolderUntilReleased) {
  const fs::path path = dir_ / ".out.kelvane-lock";
  {
    auto first = LockFile::Acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().What();
    EXPECT_TRUE(fs::is_regular_file(path));

    auto second = LockFile::Acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(ErrnoOf(second.error()), EWOULDBLOCK);
    EXPECT_EQ(second.error().What(),
              "lock " + path.string() + ": resource temporarily unavailable");

    LockFile moved = std::move(*first);  // the lock goes with the object
    EXPECT_FALSE(LockFile::Acquire(path).has_value());
  }
  EXPECT_FALSE(fs::exists(path));
  auto again = LockFile::Acquire(path);
  EXPECT_TRUE(again.has_value());

  auto missing_dir = LockFile::Acquire(dir_ / "missing" / "lock");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_TRUE(missing_dir.error().Is(ErrNotExist()));
}

// A link at the lock's path, dangling or not, is never followed: nothing is created or locked
// at its target, and the link stays.
TEST_F(LockFileTest, RefusesALink) {
  const fs::path path = dir_ / ".out.kelvane-lock";
  std::ofstream(dir_ / "existing") << "x";
  for (const fs::path& target : {dir_ / "victim", dir_ / "existing"}) {
    fs::create_symlink(target, path);
    auto lock = LockFile::Acquire(path);
    ASSERT_FALSE(lock.has_value()) << target;
    EXPECT_EQ(lock.error().What(), "open " + path.string() + ": the lock file is a symbolic link");
    EXPECT_EQ(ErrnoOf(lock.error()), ELOOP);
    EXPECT_TRUE(fs::is_symlink(path));
    fs::remove(path);
  }
  EXPECT_FALSE(fs::exists(dir_ / "victim"));
  EXPECT_EQ(fs::file_size(dir_ / "existing"), 1u);
}

}  // namespace
}  // namespace kelvane::base
