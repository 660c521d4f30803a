#include "importer/local/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvane::importer::local {
namespace {
namespace fs = std::filesystem;

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvane-output-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(OutputFilesTest, PathInsideRefusesEscapes) {
  for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../../x", ".", "a/.."}) {
    EXPECT_FALSE(PathInside(dir_, bad, "extra file").has_value()) << bad;
  }
  auto ok = PathInside(dir_, "a/./b/../c.txt", "extra file");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, dir_ / "a/c.txt");
  EXPECT_EQ(PathInside(dir_, "../x", "extra file").error().What(),
            "extra file \"../x\" leads out of the output directory");
}

TEST_F(OutputFilesTest, SingleElementNames) {
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(CheckSingleElementName(bad, "environment name").has_value()) << bad;
  }
  EXPECT_TRUE(CheckSingleElementName("prod", "environment name").has_value());
  EXPECT_TRUE(CheckSingleElementName("..prod", "environment name").has_value());
}

TEST_F(OutputFilesTest, UnsafeOutputDirectories) {
  const fs::path source = dir_ / "project" / "src";
  const fs::path module = dir_ / "shared" / "network";
  fs::create_directories(source);
  fs::create_directories(module);
  fs::create_directory_symlink(source, dir_ / "link-to-src");
  std::ofstream(dir_ / "a-file") << "x";
  const std::vector<ReadLocation> reads = {{"source directory", source},
                                           {"local module directory", module}};
  const std::string named_source = " the source directory " + source.string();
  const std::string named_module = " the local module directory " + module.string();
  struct Case {
    fs::path out;
    std::string reason;
  };
  const Case cases[] = {
      {"/", "it is the file-system root"},
      {dir_ / "a-file", "it exists and is not a directory"},
      {source, "it is" + named_source},
      {dir_ / "link-to-src", "it is" + named_source},
      {source / "..", "it contains" + named_source},
      {dir_ / "project", "it contains" + named_source},
      {source / "out", "it lies inside" + named_source},
      {source / "env", "it lies inside" + named_source},
      {module, "it is" + named_module},
      {dir_ / "shared", "it contains" + named_module},
      {module / "out", "it lies inside" + named_module},
  };
  for (const auto& c : cases) {
    auto got = CheckSafeOutputDirectory(c.out, reads);
    ASSERT_FALSE(got.has_value()) << c.out;
    EXPECT_EQ(got.error().What(),
              "refusing to use " + c.out.string() + " as the local import directory: " + c.reason);
  }
  EXPECT_TRUE(CheckSafeOutputDirectory(dir_ / "out", reads).has_value());
  EXPECT_TRUE(CheckSafeOutputDirectory(dir_ / "project" / "src2", reads).has_value());

  // The home and the working directory, and what contains them.
  const char* home = std::getenv("HOME");
  ::setenv("HOME", (dir_ / "home" / "me").c_str(), 1);
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir_ / "work" / "here");
  fs::current_path(dir_ / "work" / "here");
  const Case guarded[] = {
      {dir_ / "home" / "me", "it is the home directory " + (dir_ / "home" / "me").string()},
      {dir_ / "home", "it contains the home directory " + (dir_ / "home" / "me").string()},
      {dir_ / "work" / "here", "it is the working directory " + (dir_ / "work" / "here").string()},
      {dir_ / "work", "it contains the working directory " + (dir_ / "work" / "here").string()},
  };
  for (const auto& c : guarded) {
    auto got = CheckSafeOutputDirectory(c.out, {});
    ASSERT_FALSE(got.has_value()) << c.out;
    EXPECT_EQ(got.error().What(),
              "refusing to use " + c.out.string() + " as the local import directory: " + c.reason);
  }
  EXPECT_TRUE(CheckSafeOutputDirectory(dir_ / "work" / "here" / "out", {}).has_value());
  fs::current_path(cwd);
  if (home != nullptr) ::setenv("HOME", home, 1);
}

// A full disk is reported as such, with the path that could not be written.
TEST_F(OutputFilesTest, CopyReportsTheRealCauseOfAFailedWrite) {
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

TEST_F(OutputFilesTest, CreateWriteCloseAndModes) {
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

TEST_F(OutputFilesTest, OutputDirectoryCreatesEntriesByName) {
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

// Module files with such names are written without PathInside: it must agree that they stay.
TEST_F(OutputFilesTest, SingleElementNamesStayInside) {
  for (const char* name : {"main.tf", "...", "a b", ".hidden", "..x"}) {
    EXPECT_TRUE(IsSingleElementName(name)) << name;
    EXPECT_EQ(PathInside(dir_, name, "file").value(), dir_ / name);
  }
  EXPECT_FALSE(IsSingleElementName(std::string_view("a\0b", 3)));
}

TEST_F(OutputFilesTest, RemoveTreeRemovesLinksNeverTheirTargets) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep.txt") << "keep";
  // A small top level over a large directory, so that both the one-by-one and the parallel
  // removal meet links.
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "modules");
  fs::create_directory_symlink(outside, tree / "link-to-dir");
  for (int i = 0; i < 100; ++i) {
    const fs::path module = tree / "modules" / ("m" + std::to_string(i));
    fs::create_directories(module / "files");
    std::ofstream(module / "main.tf") << i;
    if (i % 10 == 0) fs::create_directory_symlink(outside, module / "files" / "link");
    if (i % 10 == 1) fs::create_symlink(outside / "keep.txt", tree / "modules" / std::to_string(i));
  }
  EXPECT_FALSE(RemoveTree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::is_directory(outside / "keep"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A missing path is no failure; a file or a link alone is removed.
  EXPECT_FALSE(RemoveTree(tree));
  fs::create_symlink(outside, dir_ / "link");
  EXPECT_FALSE(RemoveTree(dir_ / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::is_directory(outside / "keep"));
}

TEST_F(OutputFilesTest, MoveReplacesTargetAndKeepsMode) {
  const fs::path from = dir_ / "from.tf";
  std::ofstream(from) << "new";
  fs::permissions(from, fs::perms(0600));
  std::ofstream(dir_ / "to.tf") << "old";
  ASSERT_TRUE(MoveFile(from, dir_ / "to.tf").has_value());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(fs::status(dir_ / "to.tf").permissions(), fs::perms(0600));
  EXPECT_FALSE(MoveFile(dir_ / "absent", dir_ / "x").has_value());
}

TEST_F(OutputFilesTest, MoveAcrossFileSystemsCopiesAndRemoves) {
  struct stat here {
  }, shm{};
  if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char pattern[] = "/dev/shm/kelvane-move-XXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "moved", 5), 5);
  ::close(fd);
  ASSERT_TRUE(MoveFile(pattern, dir_ / "target.tf").has_value());
  EXPECT_FALSE(fs::exists(pattern));
  EXPECT_EQ(fs::status(dir_ / "target.tf").permissions(), fs::perms(0600));
  std::ifstream in(dir_ / "target.tf");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "moved");
  EXPECT_FALSE(fs::exists(dir_ / "target.tf.kelvane-move"));
}

}  // namespace
}  // namespace kelvane::importer::local
