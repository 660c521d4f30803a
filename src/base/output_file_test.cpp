#include "base/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/testing_util.hpp"

namespace kelvane::base {
namespace {
namespace fs = std::filesystem;

class OutputFileTest : public testing::TempDirTest {};

// A full disk is reported as such, with the path that could not be written.
TEST_F(OutputFileTest, CopyReportsTheRealCauseOfAFailedWrite) {
  std::ofstream(dir_ / "source") << std::string(100000, 'x');
  const int in = ::open((dir_ / "source").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  auto full = OutputFile::Create("/dev/full");
  ASSERT_TRUE(full.has_value());
  auto copied = full->CopyFrom(in);
  ::close(in);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().What(), "write /dev/full: no space left on device");
}

TEST_F(OutputFileTest, CreateWriteCloseAndModes) {
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(CreateDirectories(dir_ / "a" / "b").has_value());
  auto file = OutputFile::Create(dir_ / "a" / "b" / "f.txt");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Write("hello").has_value());
  ASSERT_TRUE(file->Close().has_value());
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir_ / "a" / "b").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ / "a" / "b" / "f.txt").permissions(), fs::perms(0644));
  std::ifstream in(dir_ / "a" / "b" / "f.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "hello");

  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(CreateDirectories(dir_ / "plain" / "sub").has_value());
  EXPECT_FALSE(OutputFile::Create(dir_ / "missing" / "f").has_value());
}

TEST_F(OutputFileTest, OutputDirectoryCreatesEntriesByName) {
  const mode_t old_mask = ::umask(022);
  auto top = OutputDirectory::Open(dir_);
  ASSERT_TRUE(top.has_value());
  auto sub = top->CreateSubdirectory("m.x");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->Path(), (dir_ / "m.x").string());
  // A directory already there is taken as it is; directories below new ones work the same.
  auto again = top->CreateSubdirectory("m.x");
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->CreateFile("again.tf").has_value());
  auto nested = sub->CreateSubdirectory("n");
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->Path(), (dir_ / "m.x" / "n").string());
  ASSERT_TRUE(nested->CreateFile("f.tf").has_value());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "m.x" / "again.tf"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "m.x" / "n" / "f.tf"));
  auto file = sub->CreateFile("main.tf");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Write("text").has_value());
  ASSERT_TRUE(file->Close().has_value());
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir_ / "m.x").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ / "m.x" / "main.tf").permissions(), fs::perms(0644));
  std::ifstream in(dir_ / "m.x" / "main.tf");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "text");

  // Failures name the whole path, as CreateDirectories and OutputFile::Create do.
  std::ofstream(dir_ / "plain") << "x";
  auto not_dir = top->CreateSubdirectory("plain");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().What(), "mkdir " + (dir_ / "plain").string() + ": not a directory");
  ::chmod((dir_ / "m.x").c_str(), 0555);
  if (::access((dir_ / "m.x").c_str(), W_OK) != 0) {  // not when running as root
    auto refused = sub->CreateFile("other.tf");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().What(),
              "open " + (dir_ / "m.x" / "other.tf").string() + ": permission denied");
  }
  ::chmod((dir_ / "m.x").c_str(), 0755);
  EXPECT_FALSE(OutputDirectory::Open(dir_ / "absent").has_value());
}

}  // namespace
}  // namespace kelvane::base
