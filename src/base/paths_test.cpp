/*
 * Checks the path functions against tables and single examples, most of them pure text. The
 * working directory is shared by the whole process, so the test that removes it has to go back
 * before it ends. Failures are compared by their full text, since callers wrap or print it.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing_util.hpp"

namespace kelvane::base::paths {
namespace {

// The cases cover ".." at the root, ".." that cancels an element, ".." that has nothing left to
// cancel, and a name that merely begins with two dots.
TEST(PathsTest, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"a/b/../../..", ".."},
      {"../../x/..", "../.."},
      {"abc/def/../../..", ".."},
      {"./a/", "a"},
      {"a/..", "."},
      {"/a/b/c/../../d", "/a/d"},
      {"..meta.json", "..meta.json"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(PathsTest, JoinBaseDirExt) {
  EXPECT_EQ(Join({"a", "b/../c", "d"}), "a/c/d");
  EXPECT_EQ(Join({"", "a", ""}), "a");
  // Unlike Clean, Join keeps "nothing given" apart from the current directory.
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/", "x"}), "/x");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base("a/b/"), "b");
  EXPECT_EQ(Base("/usr/bin/kelvane"), "kelvane");
  EXPECT_EQ(Dir("a/b/c.tf"), "a/b");
  EXPECT_EQ(Dir("c.tf"), ".");
  // The parent of an entry in the root is the root itself.
  EXPECT_EQ(Dir("/c.tf"), "/");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  // The dot belongs to the directory, not to the last element.
  EXPECT_EQ(Ext("a.d/b"), "");
}

TEST(PathsTest, AbsUsesWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The ".." cancels "x" by text alone, so "x" need not exist.
  EXPECT_EQ(*Abs("x/../y"), Join({cwd, "y"}));
  EXPECT_EQ(*Abs("/a/./b/"), "/a/b");
}

// Without a working directory Abs fails in its own words around the reason alone, which the
// other callers of WorkingDirectory wrap in theirs.
TEST(PathsTest, RemovedWorkingDirectory) {
  const testing::TempDir dir;
  const std::string gone = dir.Path("gone");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Linux lets a process remove the directory it stands in; getcwd then fails with ENOENT.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  const auto working = WorkingDirectory();
  const auto abs = Abs("x");
  const auto rooted = Abs("/x/");
  // The results are taken first and checked after this, so a failed assertion cannot leave later
  // tests in a removed directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(working.has_value());
  EXPECT_EQ(working.error().What(), "No such file or directory");
  ASSERT_FALSE(abs.has_value());
  EXPECT_EQ(abs.error().What(), "cannot read the working directory: No such file or directory");
  EXPECT_EQ(rooted.value(), "/x");
}

// HOME when it is set and not empty, else the password database.
TEST(PathsTest, HomeDirectory) {
  EXPECT_EQ(HomeDirectory("/h/me"), "/h/me");
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // An empty HOME counts as unset.
  EXPECT_EQ(HomeDirectory(""), std::string(entry->pw_dir));
}

// Besides plain descents and climbs, the table holds the refusals: a mix of absolute and relative,
// and a base whose ".." the target does not share. "../a" to "../b" works because the common ".."
// is matched first.
TEST(PathsTest, Rel) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: an error
  };
  const Case cases[] = {
      {"a/b", "a/b", "."},      {"a/b", "a/b/c/d", "c/d"}, {"a/b/c", "a/d", "../../d"},
      {"/a", "/a/b", "b"},      {"/", "/a", "a"},          {".", "a/b", "a/b"},
      {"a", "../b", "../../b"}, {"../a", "b", nullptr},    {"/a", "b", nullptr},
      {"a", "/b", nullptr},     {"../a", "../b", "../b"},  {"a/b", "c", "../../c"},
      {"/a/b", "/", "../.."},
  };
  for (const auto& c : cases) {
    auto got = Rel(c.base, c.target);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.base << " " << c.target;
      // The message carries the paths as they were passed in, not their cleaned forms.
      EXPECT_EQ(got.error().What(),
                std::string("Rel: can't make ") + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target << ": " << got.error().What();
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

}  // namespace
}  // namespace kelvane::base::paths
