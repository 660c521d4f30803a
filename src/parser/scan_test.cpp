/*
 * Checks path validation, the scan for .tf files and the opening of extra files against trees
 * built on disk. Table-driven tests cover the entry rules one by one, then whole ScanInputs values
 * show which entries survive and how refusals are worded. Tests that depend on file permissions
 * run their body in a child process through EXPECT_EXIT, because dropping privileges must not
 * affect the remaining tests. Those children report through their exit code and stderr, the two
 * things the parent can match.
 */
#include "parser/scan.hpp"

#include <dirent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "parser/extra_files.hpp"
#include "parser/testing_util.hpp"

namespace kelvane::parser {
namespace {

using ::kelvane::parser::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ValidateSourceDirTest, ResolvesAndChecksTheDirectory) {
  TempDir dir;
  dir.Write("file.txt", "x");
  // No "sub" is ever created: the path is cleaned lexically before the stat, so "//sub/../"
  // disappears and its absence does not matter.
  auto cleaned = ValidateSourceDir(dir.Path() + "//sub/../");
  ASSERT_TRUE(cleaned) << cleaned.error().What();
  EXPECT_EQ(*cleaned, dir.Path());

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // An empty base directory resolves to the working directory, as an empty relative path would.
  EXPECT_EQ(ValidateSourceDir("").value(), std::string(cwd));

  auto missing = ValidateSourceDir(dir.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(),
            fmt::format("invalid source directory {0}: failed to read directory {0}: stat {0}: "
                        "no such file or directory",
                        dir.Path("nope")));
  auto file = ValidateSourceDir(dir.Path("file.txt"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().What(), fmt::format("invalid source directory {0}: path {0} is not a "
                                             "directory",
                                             dir.Path("file.txt")));
}

// Mirrors how ValidateEntries reacts: kSkipped stands for errors of kind ErrNotExist or
// ErrInvalid, kRefused for errors of neither kind.
enum class Outcome { kAccepted, kSkipped, kRefused };

struct EntryCase {
  std::string entry;
  // Selects ValidateSubDir instead of ValidateFile, so the same entry can appear twice with
  // different outcomes, as "a" does.
  bool sub_dir;
  Outcome outcome;
  std::string detail;  // the relative path, or a part of the error text
};

// Refused cases compare the whole message, while skipped ones search for a part of it, so a
// shorter detail is enough there.
TEST(ValidateEntryTest, AcceptsSkipsOrRefuses) {
  TempDir dir;
  // The source directory sits one level below the temporary directory, which leaves room for
  // outside.txt and outside-dir: targets that exist and yet lie outside. Their refusal therefore
  // cannot come from absence.
  std::string src = dir.MakeDir("src");
  dir.Write("src/a/b.txt", "b");
  dir.Write("src/y", "y");
  dir.Write("outside.txt", "o");
  dir.MakeDir("outside-dir");
  dir.Symlink(dir.Path("outside.txt"), "src/link-out.txt");
  dir.Symlink(dir.Path("outside-dir"), "src/link-out-dir");
  // A relative link target is resolved from the directory holding the link, so this one reaches
  // src/a/b.txt and stays inside.
  dir.Symlink("a/b.txt", "src/link-in.txt");

  // An empty entry means the source directory itself: accepted as subdirectory ".", but skipped as
  // a file because it is a directory. For link-in.txt the accepted path is the link's own name,
  // not that of its target.
  const EntryCase cases[] = {
      {"a/./b.txt", false, Outcome::kAccepted, "a/b.txt"},
      {"x/../y", false, Outcome::kAccepted, "y"},
      {"link-in.txt", false, Outcome::kAccepted, "link-in.txt"},
      {"a", true, Outcome::kAccepted, "a"},
      {"", true, Outcome::kAccepted, "."},
      {"missing.txt", false, Outcome::kSkipped,
       "file missing.txt does not exist in the base directory " + src + ": stat " + src +
           "/missing.txt: no such file or directory"},
      {"a", false, Outcome::kSkipped,
       "file a is a directory, expected a file in the base directory " + src +
           ": invalid argument"},
      {"", false, Outcome::kSkipped, "is a directory"},
      {"missing", true, Outcome::kSkipped,
       "subdirectory missing does not exist in the base directory"},
      {"y", true, Outcome::kSkipped,
       "subdirectory y is a file, expected a directory in the base directory " + src +
           ": invalid argument"},
      // A path component that is a file cannot be checked.
      {"y/z", false, Outcome::kRefused,
       "cannot check file y/z in the base directory " + src + ": stat " + src +
           "/y/z: not a directory"},
      {"/etc/hosts", false, Outcome::kRefused,
       "file /etc/hosts must be relative to the base directory " + src},
      {"/etc", true, Outcome::kRefused,
       "subdirectory /etc must be relative to the base directory " + src},
      {"../outside.txt", false, Outcome::kRefused,
       "file ../outside.txt leads out of the base directory " + src},
      {"a/../../outside-dir", true, Outcome::kRefused,
       "subdirectory a/../../outside-dir leads out of the base directory " + src},
      {"link-out.txt", false, Outcome::kRefused,
       "file link-out.txt leads out of the base directory " + src + " through a symbolic link"},
      {"link-out-dir", true, Outcome::kRefused,
       "subdirectory link-out-dir leads out of the base directory " + src +
           " through a symbolic link"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.entry + (c.sub_dir ? " (subdirectory)" : " (file)"));
    auto rel = c.sub_dir ? ValidateSubDir(src, c.entry) : ValidateFile(src, c.entry);
    switch (c.outcome) {
      case Outcome::kAccepted:
        ASSERT_TRUE(rel) << rel.error().What();
        EXPECT_EQ(*rel, c.detail);
        break;
      case Outcome::kSkipped:
        ASSERT_FALSE(rel);
        EXPECT_THAT(rel.error().What(), HasSubstr(c.detail));
        // Checks the error kind as well as the text, since ValidateEntries decides by kind; a
        // correct message with a lost kind would turn a skip into a failure.
        EXPECT_TRUE(rel.error().Is(base::ErrNotExist()) || rel.error().Is(base::ErrInvalid()));
        break;
      case Outcome::kRefused:
        ASSERT_FALSE(rel);
        EXPECT_EQ(rel.error().What(), c.detail);
        // A refusal that matched either kind would be downgraded to a warning by ValidateEntries.
        EXPECT_FALSE(rel.error().Is(base::ErrNotExist()) || rel.error().Is(base::ErrInvalid()));
        break;
    }
  }
}

// Covers both reasons for skipping: gone.txt and missing.tfvars do not exist, while "scripts"
// among the files and "README.md" among the subdirectories are of the wrong kind. The call must
// still succeed.
TEST(ValidateScanInputsTest, KeepsValidEntriesAndDropsMissingOnes) {
  TempDir dir;
  dir.Write("README.md", "r");
  dir.Write("env/extra.tfvars", "a = 1");
  dir.MakeDir("scripts");
  // Fields are filled by position: base directory, environment files, include files, include
  // subdirectories.
  ScanInputs inputs{dir.Path(),
                    {"env/extra.tfvars", "missing.tfvars"},
                    {"README.md", "scripts", "gone.txt"},
                    {"scripts", "README.md"}};
  auto scanner = ValidateScanInputs(Context(), inputs);
  ASSERT_TRUE(scanner) << scanner.error().What();
  EXPECT_EQ(scanner->source_absolute_path, dir.Path());
  EXPECT_THAT(scanner->environment_files_rel_paths, ElementsAre("env/extra.tfvars"));
  EXPECT_THAT(scanner->include_extra_files_rel, ElementsAre("README.md"));
  EXPECT_THAT(scanner->include_extra_sub_dirs_rel, ElementsAre("scripts"));
}

// Each case puts one refused entry in a different list. A bad environment file is reported with
// the same "invalid file" wording as an include file, so the message alone does not tell the two
// lists apart.
TEST(ValidateScanInputsTest, RefusalsNameTheEntry) {
  TempDir dir;
  struct Case {
    ScanInputs inputs;
    std::string message;
  };
  const Case cases[] = {
      {{dir.Path(), {}, {"/etc/hosts"}, {}},
       fmt::format("invalid file /etc/hosts in source directory {0}: file /etc/hosts must be "
                   "relative to the base directory {0}",
                   dir.Path())},
      {{dir.Path(), {}, {}, {"../.."}},
       fmt::format("invalid subdirectory ../.. in source directory {0}: subdirectory ../.. leads "
                   "out of the base directory {0}",
                   dir.Path())},
      {{dir.Path(), {"../prod.tfvars"}, {}, {}},
       fmt::format("invalid file ../prod.tfvars in source directory {0}: file ../prod.tfvars "
                   "leads out of the base directory {0}",
                   dir.Path())},
  };
  for (const Case& c : cases) {
    auto scanner = ValidateScanInputs(Context(), c.inputs);
    ASSERT_FALSE(scanner);
    EXPECT_EQ(scanner.error().What(), c.message);
  }
}

// ".tf" counts, as the whole name is its extension, while "tf" and "main_tf" have no dot and so no
// extension at all.
TEST(IsTFFileTest, MatchesTheLastExtensionInAnyCase) {
  for (std::string_view name : {"main.tf", "A.TF", "c.Tf", ".tf", "x.y.tf"}) {
    EXPECT_TRUE(IsTFFile(name)) << name;
  }
  for (std::string_view name : {"main.tf.json", "x.tfvars", "tf", "main.tfx", "main_tf", ""}) {
    EXPECT_FALSE(IsTFFile(name)) << name;
  }
}

TEST(ScanDirectoryTest, ListsTopLevelTFFilesInByteOrder) {
  TempDir dir;
  for (std::string_view name :
       {"b.tf", "A.TF", "c.Tf", ".tf", "main.tf.json", "x.tfvars", "tf", "sub/y.tf", "env/z.tf"}) {
    dir.Write(name, "");
  }
  // The name passes IsTFFile, so only the directory check keeps it out of the result.
  dir.MakeDir("x.tf");
  auto files = ScanDirectoryForTFFiles(Context(), dir.Path());
  ASSERT_TRUE(files) << files.error().What();
  // Byte order, not alphabetical order: '.' (0x2E), 'A' (0x41), 'b' (0x62), 'c' (0x63). A
  // case-insensitive sort would happen to agree here, but upper case precedes all lower case in
  // general.
  EXPECT_THAT(*files, ElementsAre(".tf", "A.TF", "b.tf", "c.Tf"));
}

// Lstat is applied to the entries and not to the source directory, so a linked source directory is
// listed through its target.
TEST(ScanDirectoryTest, FollowsASourceDirectoryGivenAsLink) {
  TempDir dir;
  dir.Write("real/main.tf", "");
  dir.Symlink(dir.Path("real"), "link");
  auto files = ScanDirectoryForTFFiles(Context(), dir.Path("link"));
  ASSERT_TRUE(files) << files.error().What();
  EXPECT_THAT(*files, ElementsAre("main.tf"));
}

// Only the source directory itself is read: a directory below it that cannot be read (one under
// .git, say) is no failure, while an unreadable source directory still is.
TEST(ScanDirectoryDeathTest, OnlyTheSourceDirectoryItselfMustBeReadable) {
  TempDir dir;
  dir.Write("src/main.tf", "");
  // Mode 0 would make any attempt to list this directory fail for an ordinary user, so success
  // proves that the scan did not descend into it.
  std::string deep = dir.MakeDir("src/.git/objects");
  ::chmod(deep.c_str(), 0);
  const std::string source = dir.Path("src");
  // Root ignores permission bits, hence the drop of privileges before scanning. The exit code is 0
  // only if main.tf is the sole result; the printed text explains a mismatch.
  EXPECT_EXIT(
      {
        testing::DropPrivilegesIfRoot();
        auto files = ScanDirectoryForTFFiles(Context(), source);
        std::fprintf(stderr, "%s\n", files ? "no failure" : files.error().What().c_str());
        std::exit(files && *files == std::vector<std::string>{"main.tf"} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("no failure"));

  ::chmod(source.c_str(), 0);
  // The failure comes from opening the source directory itself, so all three parts of the message
  // name the same path.
  const std::string expected = fmt::format(
      "error scanning directory {0}: error walking path {0}: open {0}: permission denied", source);
  // Here the exit code is inverted: a scan that succeeds exits with 1, since an unreadable source
  // directory has to be a failure.
  EXPECT_EXIT(
      {
        testing::DropPrivilegesIfRoot();
        auto files = ScanDirectoryForTFFiles(Context(), source);
        std::fprintf(stderr, "%s\n", files ? "no failure" : files.error().What().c_str());
        std::exit(files ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr(expected));
  ::chmod(source.c_str(), 0755);
}

// Counts the entries of /proc/self/fd, which Linux provides. The figure is higher than the number
// of files in use, because "." and ".." and the descriptor of this listing are counted too. The
// surplus is the same on each call, so only the comparison of two counts means anything.
int OpenFdCount() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (::readdir(fds) != nullptr) ++count;
  ::closedir(fds);
  return count;
}

// The expected keys show three rules: a link to a file inside is opened under its own name, links
// to a parent directory or to a file outside are left out, and a file reached more than once
// appears once.
TEST(ExtraFilesTest, OpensIncludeFilesAndSubDirectoryTrees) {
  TempDir dir;
  dir.Write("README.md", "readme");
  dir.Write("scripts/run.sh", "run");
  dir.Write("scripts/lib/util.sh", "util");
  dir.Write("outside.txt", "secret");
  dir.Symlink("run.sh", "scripts/alias.sh");
  // Points back at the temporary directory. Following it would bring in outside.txt and could loop
  // through scripts again.
  dir.Symlink("..", "scripts/up");
  dir.Symlink("/etc/hostname", "scripts/host");
  // Built by hand, bypassing validation. README.md is listed twice, and scripts/run.sh is both
  // named and found in the tree, yet each must give a single key.
  DirScanner scanner{dir.Path(), {}, {"README.md", "README.md", "scripts/run.sh"}, {"scripts"}};

  auto files = OpenExtraFiles(Context(), scanner);
  ASSERT_TRUE(files) << files.error().What();
  std::vector<std::string> keys;
  for (auto& [rel, file] : *files) keys.push_back(rel);
  EXPECT_THAT(
      keys, ElementsAre("README.md", "scripts/alias.sh", "scripts/lib/util.sh", "scripts/run.sh"));
  // The content is that of run.sh, which shows that the link was followed when opened.
  EXPECT_EQ(files->at("scripts/alias.sh").ReadAll().value(), "run");
  EXPECT_EQ(files->at("README.md").ReadAll().value(), "readme");

  // Every call opens its own files.
  auto again = OpenExtraFiles(Context(), scanner);
  ASSERT_TRUE(again);
  EXPECT_TRUE(files->at("README.md").Close());
  EXPECT_TRUE(files->at("README.md").Close());  // a second close is no failure
  // Still readable after the first result's file was closed, so the two results do not share a
  // descriptor.
  EXPECT_EQ(again->at("README.md").ReadAll().value(), "readme");
}

// A failure part way through must not leak descriptors: the child compares the count before the
// call with the count after it.
TEST(ExtraFilesDeathTest, FailureClosesEverythingOpenedSoFar) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("sub/b.txt", "b");
  ::chmod(dir.Write("sub/c.txt", "c").c_str(), 0);
  // Both a.txt and sub/b.txt can be opened, so files may already be open when sub/c.txt, with mode
  // 0, fails.
  DirScanner scanner{dir.Path(), {}, {"a.txt"}, {"sub"}};
  const std::string expected = fmt::format(
      "error walking through extra subdirectory {0}/sub: failed to open file "
      "{0}/sub/c.txt: open {0}/sub/c.txt: permission denied",
      dir.Path());
  // Exit code 0 needs both the failure and an unchanged descriptor count. The count is taken while
  // `files` is still alive, so it covers what the failed call itself released.
  EXPECT_EXIT(
      {
        testing::DropPrivilegesIfRoot();
        const int before = OpenFdCount();
        auto files = OpenExtraFiles(Context(), scanner);
        std::fprintf(stderr, "%s\n", files ? "no failure" : files.error().What().c_str());
        std::exit(!files && OpenFdCount() == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), HasSubstr(expected));
}

}  // namespace
}  // namespace kelvane::parser
