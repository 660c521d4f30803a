#include "importer/local/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/testing_util.hpp"

namespace kelvane::importer::local {
namespace {
namespace fs = std::filesystem;

class OutputFilesTest : public base::testing::TempDirTest {};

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
    // The importer resolves the directory before it checks it.
    const fs::path out = base::ResolvePath(c.out.native()).value();
    auto got = CheckSafeOutputDirectory(out, reads);
    ASSERT_FALSE(got.has_value()) << c.out;
    EXPECT_EQ(got.error().What(),
              "refusing to use " + out.string() + " as the local import directory: " + c.reason);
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

// Files the import reads, and the temporary directory, may not lie inside the output; the
// output may lie inside the temporary directory, and a file's directory.
TEST_F(OutputFilesTest, FilesAndTheTemporaryDirectoryAreKeptOutOfTheOutput) {
  const fs::path strategy = dir_ / "out" / "strategy.json";
  fs::create_directories(dir_ / "out");
  std::ofstream(strategy) << "{}";
  const std::vector<ReadLocation> reads = {{"import strategy file", strategy, true}};
  auto got = CheckSafeOutputDirectory(dir_ / "out", reads);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().What(), "refusing to use " + (dir_ / "out").string() +
                                    " as the local import directory: it contains the import "
                                    "strategy file " +
                                    strategy.string());
  const char* old_tmpdir = std::getenv("TMPDIR");
  ::setenv("TMPDIR", (dir_ / "tmp" / "t").c_str(), 1);
  got = CheckSafeOutputDirectory(dir_ / "tmp", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().What(), "refusing to use " + (dir_ / "tmp").string() +
                                    " as the local import directory: it contains the temporary "
                                    "directory " +
                                    (dir_ / "tmp" / "t").string());
  EXPECT_TRUE(CheckSafeOutputDirectory(dir_ / "tmp" / "t" / "out", {}).has_value());
  if (old_tmpdir != nullptr) {
    ::setenv("TMPDIR", old_tmpdir, 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// An existing directory is replaced only when it is empty or an earlier output, which carries
// the marker file.
TEST_F(OutputFilesTest, OnlyEmptyDirectoriesAndEarlierOutputsAreReplaced) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  EXPECT_TRUE(CheckSafeOutputDirectory(out, {}).has_value());
  std::ofstream(out / "main.tf") << "x";
  const std::string refused = "refusing to use " + out.string() +
                              " as the local import directory: it holds other files (only an "
                              "empty directory or the output of an earlier import, which "
                              "carries the file .kelvane-output, is replaced)";
  EXPECT_EQ(CheckSafeOutputDirectory(out, {}).error().What(), refused);
  // A link or a directory of that name is no marker.
  fs::create_symlink(dir_ / "elsewhere", out / ".kelvane-output");
  EXPECT_EQ(CheckSafeOutputDirectory(out, {}).error().What(), refused);
  fs::remove(out / ".kelvane-output");
  fs::create_directory(out / ".kelvane-output");
  EXPECT_EQ(CheckSafeOutputDirectory(out, {}).error().What(), refused);
  fs::remove(out / ".kelvane-output");
  std::ofstream(out / ".kelvane-output") << kOutputMarkerText;
  EXPECT_TRUE(CheckSafeOutputDirectory(out, {}).has_value());
  EXPECT_TRUE(CarriesOutputMarker(out));
}

// Module files with such names are written without PathInside: it must agree that they stay.
TEST_F(OutputFilesTest, SingleElementNamesStayInside) {
  for (const char* name : {"main.tf", "...", "a b", ".hidden", "..x"}) {
    EXPECT_TRUE(IsSingleElementName(name)) << name;
    EXPECT_EQ(PathInside(dir_, name, "file").value(), dir_ / name);
  }
  EXPECT_FALSE(IsSingleElementName(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace kelvane::importer::local
