#include "base/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/testing_util.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::base {
namespace {

namespace fs = std::filesystem;

class WriteFileAtomicTest : public testing::TempDirTest {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  static mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
};

TEST_F(WriteFileAtomicTest, CreatesAndReplacesWholeWithTheGivenMode) {
  const std::string path = Path("f.json");
  ASSERT_TRUE(WriteFileAtomic(path, std::string(10000, 'x'), 0600));
  EXPECT_EQ(ModeOf(path), 0600 & ~Umask());

  ASSERT_TRUE(WriteFileAtomic(path, "short", 0644));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), "short");
  EXPECT_EQ(ModeOf(path), 0644 & ~Umask());

  ASSERT_TRUE(WriteFileAtomic(path, "", 0644));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), "");
  EXPECT_EQ(Entries(), 1u);  // no temporary file left beside it
}

TEST_F(WriteFileAtomicTest, FollowsASymbolicLinkAndReplacesADanglingOne) {
  fs::create_directories(dir_ / "real");
  Write("real/target.json", "old");
  fs::create_symlink(dir_ / "real/target.json", dir_ / "link.json");
  ASSERT_TRUE(WriteFileAtomic(Path("link.json"), "new", 0644));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "real/target.json"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 1);

  fs::create_symlink(dir_ / "missing.json", dir_ / "dangling.json");
  ASSERT_TRUE(WriteFileAtomic(Path("dangling.json"), "x", 0644));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "dangling.json"), "x");
}

TEST_F(WriteFileAtomicTest, FailuresKeepTheOldStateAndLeaveNothingBehind) {
  const std::string missing_dir = Path("no/such/f.json");
  auto missing = WriteFileAtomic(missing_dir, "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "open " + missing_dir + ": no such file or directory");

  fs::create_directories(dir_ / "taken");
  Write("taken/inside", "keep");
  auto over_dir = WriteFileAtomic(Path("taken"), "x", 0644);
  ASSERT_FALSE(over_dir);
  EXPECT_TRUE(over_dir.error().What().starts_with("rename " + Path("taken") + ": "))
      << over_dir.error().What();
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "taken/inside"), "keep");
  EXPECT_EQ(Entries(), 1u);

  if (::geteuid() != 0) {
    fs::create_directories(dir_ / "locked");
    Write("locked/f.json", "keep");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = WriteFileAtomic(Path("locked/f.json"), "x", 0644);
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().What(), "open " + Path("locked/f.json") + ": permission denied");
    EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "locked/f.json"), "keep");
  }
}

// The new file reaches the disk before it takes the old one's place, and the directory's
// entry after.
TEST_F(WriteFileAtomicTest, FlushesTheFileBeforeTheRenameAndTheDirectoryAfter) {
  Write("target", "old");
  std::vector<std::string> calls;
  SetSyncObserverForTesting([&](std::string_view kind, std::string_view shown) {
    calls.push_back(std::string(kind) + " " + std::string(shown) + " " +
                    testing::ReadPath(dir_ / "target"));
  });
  const auto written = WriteFileAtomic(Path("target"), "new", 0644);
  SetSyncObserverForTesting({});
  ASSERT_TRUE(written.has_value()) << written.error().What();
  EXPECT_EQ(calls, (std::vector<std::string>{"file " + Path("target") + " old",
                                             "directory " + dir_.string() + " new"}));
}

}  // namespace
}  // namespace kelvane::base
