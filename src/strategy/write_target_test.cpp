#include "strategy/write_target.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing_util.hpp"

namespace kelvane::strategy {
namespace {
namespace fs = std::filesystem;

class StrategyWriteTargetTest : public base::testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(src_);
    fs::create_directories(dir_ / "elsewhere");
  }
  fs::path src_ = dir_ / "src";
};

TEST_F(StrategyWriteTargetTest, LinksAreNeverWrittenThrough) {
  const std::string file = (src_ / ".varnex" / "import-strategy.json").string();
  // Nothing there yet, a plain directory, or a link that stays inside: fine.
  EXPECT_TRUE(CheckStrategyWriteTarget(src_.string(), file).has_value());
  fs::create_directories(src_ / "inside");
  fs::create_directory_symlink(src_ / "inside", src_ / ".varnex");
  EXPECT_TRUE(CheckStrategyWriteTarget(src_.string(), file).has_value());
  fs::remove(src_ / ".varnex");

  // .varnex leading out of the source directory, also when it dangles.
  for (const fs::path& target : {dir_ / "elsewhere", dir_ / "missing"}) {
    fs::create_directory_symlink(target, src_ / ".varnex");
    auto refused = CheckStrategyWriteTarget(src_.string(), file);
    ASSERT_FALSE(refused.has_value()) << target;
    EXPECT_EQ(refused.error().What(),
              "refusing to write the import strategy file " + file + ": " +
                  (src_ / ".varnex").string() +
                  " is a symbolic link that leads out of the source directory " + src_.string());
    fs::remove(src_ / ".varnex");
  }

  // The file itself a link, wherever it leads; also for an explicitly named file.
  fs::create_directories(src_ / ".varnex");
  std::ofstream(dir_ / "elsewhere" / "victim") << "keep";
  fs::create_symlink(dir_ / "elsewhere" / "victim", file);
  for (const std::string& source : {src_.string(), std::string()}) {
    auto refused = CheckStrategyWriteTarget(source, file);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().What(),
              "refusing to write the import strategy file " + file + ": it is a symbolic link");
  }
}

}  // namespace
}  // namespace kelvane::strategy
