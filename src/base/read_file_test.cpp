#include "base/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kelvane::base {
namespace {
namespace fs = std::filesystem;

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvane-read-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Entries that are not regular files fail at once, as an unreadable file does: a FIFO without
// a writer would otherwise block forever, and a directory would read as an empty file.
TEST_F(ReadFileTest, OnlyRegularFilesAreRead) {
  std::ofstream(dir_ / "x.tf") << "a = 1\n";
  EXPECT_EQ(ReadRegularFile((dir_ / "x.tf").string()).value(), "a = 1\n");
  fs::create_symlink(dir_ / "x.tf", dir_ / "link.tf");
  EXPECT_EQ(ReadRegularFile((dir_ / "link.tf").string()).value(), "a = 1\n");

  ASSERT_EQ(::mkfifo((dir_ / "fifo.tf").c_str(), 0644), 0);
  fs::create_directory(dir_ / "dev.tfvars");
  fs::create_directory_symlink(dir_ / "dev.tfvars", dir_ / "dir-link.tf");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"fifo.tf", "not a regular file"},
      {"dev.tfvars", "is a directory"},
      {"dir-link.tf", "is a directory"},
      {"missing.tf", "no such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.name).string();
    auto read = ReadRegularFile(path);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().What(),
              std::string(c.name == std::string("missing.tf") ? "open " : "read ") + path + ": " +
                  c.reason);
  }
}

}  // namespace
}  // namespace kelvane::base
