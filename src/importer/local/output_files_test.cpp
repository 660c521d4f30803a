#include "importer/local/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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

// A place that cannot be resolved (a link loop on the way) is compared by its clean absolute
// path, without the final "/" that a resolved path never has either.
TEST_F(OutputFilesTest, UnresolvablePlaceIsComparedByItsCleanPath) {
  fs::create_directory(dir_ / "b");
  fs::create_symlink("loop", dir_ / "loop");
  const fs::path place = dir_.string() + "/loop/../b/";
  auto got = CheckSafeOutputDirectory(dir_ / "b", {{"source directory", place}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().What(), "refusing to use " + (dir_ / "b").string() +
                                    " as the local import directory: it is the source directory " +
                                    place.string());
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

// An existing directory is replaced only when it is empty, or when its marker is whole and it
// holds nothing the marker does not list; the refusal names the first few entries it did not
// list. What an import wrote is its own to replace whatever its content now.
TEST_F(OutputFilesTest, OnlyWhatAnImportWroteIsReplaced) {
  const std::string listed = OutputMarkerText(
      {"main.tf", "modules/", "modules/a/", "modules/a/main.tf", "modules/a/x\ny.tf"});
  const auto write = [](const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  // An earlier output: the marker and everything it lists.
  const auto output = [&](const fs::path& out) {
    write(out / ".kelvane-output", listed);
    write(out / "main.tf", "main");
    write(out / "modules" / "a" / "main.tf", "module");
    write(out / "modules" / "a" / "x\ny.tf", "odd name");
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path& out)> prepare;
    std::string extra;  // the names in the refusal; empty when the directory is replaced
  };
  const std::vector<Case> cases = {
      {"empty", [](const fs::path&) {}, ""},
      {"an earlier output", output, ""},
      {"an earlier output with edited files",
       [&](const fs::path& out) {
         output(out);
         write(out / "main.tf", "edited by hand");
       },
       ""},
      {"an earlier output with files removed",
       [&](const fs::path& out) {
         output(out);
         fs::remove_all(out / "modules" / "a");
       },
       ""},
      {"only the marker", [&](const fs::path& out) { write(out / ".kelvane-output", listed); }, ""},
      {"files without a marker", [&](const fs::path& out) { write(out / "main.tf", "x"); },
       "main.tf"},
      {"after terraform init and apply and git init",
       [&](const fs::path& out) {
         output(out);
         write(out / "terraform.tfstate", "{}");
         write(out / ".terraform.lock.hcl", "");
         write(out / ".terraform" / "providers" / "x", "");
         write(out / ".git" / "HEAD", "ref");
       },
       ".git, .terraform, .terraform.lock.hcl and 1 more"},
      {"a file inside a listed directory",
       [&](const fs::path& out) {
         output(out);
         write(out / "modules" / "a" / "terraform.tfstate", "{}");
       },
       "modules/a/terraform.tfstate"},
      {"a directory in place of a listed file",
       [&](const fs::path& out) {
         output(out);
         fs::remove(out / "main.tf");
         write(out / "main.tf" / "keep", "mine");
       },
       "main.tf"},
      {"a link in place of a listed directory",
       [&](const fs::path& out) {
         output(out);
         fs::remove_all(out / "modules");
         fs::create_directory_symlink(dir_, out / "modules");
       },
       "modules"},
      {"an empty marker",
       [&](const fs::path& out) {
         write(out / ".kelvane-output", "");
         write(out / "main.tf", "x");
       },
       ".kelvane-output, main.tf"},
      {"the one-line marker of earlier versions",
       [&](const fs::path& out) {
         output(out);
         write(out / ".kelvane-output",
               "This directory is the output of a kelvane local import; the next import into it "
               "replaces it whole.\n");
       },
       ".kelvane-output, main.tf, modules"},
      {"a marker that lists a path leading out",
       [&](const fs::path& out) {
         write(out / ".kelvane-output", OutputMarkerText({"main.tf", "../x"}));
         write(out / "main.tf", "x");
       },
       ".kelvane-output, main.tf"},
      {"a marker cut short",
       [&](const fs::path& out) {
         output(out);
         write(out / ".kelvane-output", listed.substr(0, listed.size() - 1));
       },
       ".kelvane-output, main.tf, modules"},
      {"a link as the marker",
       [&](const fs::path& out) {
         write(dir_ / "elsewhere", listed);
         fs::create_directories(out);
         fs::create_symlink(dir_ / "elsewhere", out / ".kelvane-output");
         write(out / "main.tf", "x");
       },
       ".kelvane-output, main.tf"},
      {"the unfinished marker of a staging directory",
       [&](const fs::path& out) {
         write(out / ".kelvane-output", kUnfinishedOutputMarkerText);
         write(out / "main.tf", "x");
       },
       ".kelvane-output, main.tf"},
  };
  for (const auto& c : cases) {
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    c.prepare(out);
    auto got = CheckSafeOutputDirectory(out, {});
    if (c.extra.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().What();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().What(), "refusing to replace " + out.string() +
                                      ": it holds files the import did not write: " + c.extra +
                                      "; move them away or choose another directory")
        << c.name;
  }
}

TEST_F(OutputFilesTest, MarkerTexts) {
  const std::string first(kOutputMarkerFirstLine);
  struct Case {
    std::string text;
    std::optional<std::set<std::string>> entries;  // nothing: not a whole marker
  };
  const std::vector<Case> cases = {
      {first + "\n", std::set<std::string>{}},
      {first + "\nmain.tf\nenv/\nenv/dev.tfvars\n",
       std::set<std::string>{"main.tf", "env/", "env/dev.tfvars"}},
      {first + "\na\\\\b\\nc\n", std::set<std::string>{"a\\b\nc"}},
      {"", std::nullopt},
      {first, std::nullopt},
      {first + "\nmain.tf", std::nullopt},
      {first + "x\nmain.tf\n", std::nullopt},
      {first + "\n\n", std::nullopt},
      {first + "\n/etc/passwd\n", std::nullopt},
      {first + "\na/../../b\n", std::nullopt},
      {first + "\na//b\n", std::nullopt},
      {first + "\n./a\n", std::nullopt},
      {first + "\na\\tb\n", std::nullopt},
      {first + "\na\\\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto marker = ParseOutputMarker(c.text);
    ASSERT_EQ(marker.has_value(), c.entries.has_value()) << c.text;
    if (marker) {
      EXPECT_TRUE(marker->finished) << c.text;
      EXPECT_EQ(marker->entries, *c.entries) << c.text;
    }
  }
  const auto unfinished = ParseOutputMarker(kUnfinishedOutputMarkerText);
  ASSERT_TRUE(unfinished.has_value());
  EXPECT_FALSE(unfinished->finished);
  // Written and read back, every name comes back as it was.
  const std::vector<std::string> names = {"a b/", "a b/c\\d", "e\nf", "g\\n"};
  EXPECT_EQ(ParseOutputMarker(OutputMarkerText(names))->entries,
            std::set<std::string>(names.begin(), names.end()));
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
