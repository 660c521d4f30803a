/*
 * Follows temporary files on the real file system through creation, writing and each way their
 * ownership can end. Files that get created go into a scratch directory, which also clears away
 * the released one.
 */
#include "base/temp_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/testing_util.hpp"

namespace kelvane::base {
namespace {

using testing::ReadPath;
using testing::TempDir;

TEST(TempFileTest, CreatesAnOwnerOnlyFileFromThePatternPositionedAtItsEnd) {
  TempDir dir;
  auto file = TempFile::CreateIn(dir.Path(), "variables-block-*.tf");
  ASSERT_TRUE(file) << file.error().What();
  const std::string name = std::filesystem::path(file->Path()).filename().string();
  ASSERT_TRUE(name.starts_with("variables-block-") && name.ends_with(".tf")) << name;
  // The prefix has 16 characters and the suffix 3, hence 19: "variables-block-42.tf" has 21, so
  // two are taken from position 16, giving "42". The assertion above ensures that the name is long
  // enough.
  const std::string random = name.substr(16, name.size() - 19);
  EXPECT_FALSE(random.empty());
  EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos) << name;

  struct stat st {};
  ASSERT_EQ(::stat(file->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  ASSERT_TRUE(file->Write("abc"));
  char buf[8];
  // A read of 0 bytes means end of file: the position is just past the three bytes written.
  EXPECT_EQ(::read(file->Fd(), buf, sizeof buf), 0) << "the handle stays at the end";
  EXPECT_EQ(ReadPath(file->Path()), "abc");
}

TEST(TempFileTest, EveryCallGivesANewFile) {
  TempDir dir;
  auto a = TempFile::CreateIn(dir.Path(), "output-*.tf");
  auto b = TempFile::CreateIn(dir.Path(), "output-*.tf");
  // Both files exist at this point, so the first name is still taken when the second is chosen.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Path(), b->Path());
}

TEST(TempFileTest, UnwantedFileIsRemovedMovedOrReleasedFileStays) {
  TempDir dir;
  std::string dropped, released;
  {
    auto file = TempFile::CreateIn(dir.Path(), "a-*.tf");
    ASSERT_TRUE(file);
    dropped = file->Path();
  }
  EXPECT_FALSE(std::filesystem::exists(dropped));

  auto moved = TempFile::CreateIn(dir.Path(), "b-*.tf");
  ASSERT_TRUE(moved && moved->Write("moved"));
  // A copy, because Path() returns a reference to the string that MoveTo empties.
  const std::string old_path = moved->Path();
  ASSERT_TRUE(moved->MoveTo(dir.Path("outputs.tf")));
  EXPECT_FALSE(moved->IsOpen());
  EXPECT_TRUE(moved->Path().empty());
  *moved = TempFile();  // disposing of it must not touch the moved file
  EXPECT_FALSE(std::filesystem::exists(old_path));
  EXPECT_EQ(ReadPath(dir.Path("outputs.tf")), "moved");

  {
    auto file = TempFile::CreateIn(dir.Path(), "c-*.tf");
    ASSERT_TRUE(file);
    released = file->Release();
  }
  EXPECT_TRUE(std::filesystem::exists(released));
}

TEST(TempFileTest, RefusesPatternsWithoutExactlyOneStarOrWithADirectory) {
  // No star, two stars, and a separator. Each is refused before a file is made, so using the
  // system directory leaves nothing behind.
  for (const char* pattern : {"none.tf", "a*b*.tf", "dir/*.tf"}) {
    EXPECT_FALSE(TempFile::Create(pattern)) << pattern;
  }
}

}  // namespace
}  // namespace kelvane::base
