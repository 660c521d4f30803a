/*
 * Exercises file handles on real files in a temporary directory of the test: creating, writing,
 * reading from a position, closing, and opening a present file, a missing one and a directory. The
 * effects are checked through the handle and also by asking the file system.
 */
#include "client/runtime/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/paths.hpp"
#include "base/testing_util.hpp"
#include "http/testing_http_server.hpp"

namespace kelvane::client::runtime {
namespace {

namespace fs = std::filesystem;

class OsFileTest : public base::testing::TempDirTest {};

TEST_F(OsFileTest, CreateTempMakesAPrivateFileInTmpdirThatReadsBackWhatWasWritten) {
  // Has to be in place before the CreateTemp calls, which look up the directory through this
  // variable.
  http::testing::ScopedEnv tmpdir("TMPDIR", dir_.c_str());
  auto first = OsFile::CreateTemp("HttpClientFile");
  auto second = OsFile::CreateTemp("HttpClientFile");
  // The error of first may be asked for only when first failed, hence the choice.
  ASSERT_TRUE(first && second) << (first ? second.error().What() : first.error().What());
  File file = *first;
  EXPECT_EQ(base::paths::Dir(file->Name()), dir_.string());
  EXPECT_TRUE(base::paths::Base(file->Name()).starts_with("HttpClientFile"));
  // Both calls used the same prefix, so only the unique part can tell the names apart.
  EXPECT_NE(file->Name(), (*second)->Name());
  struct stat info {};
  ASSERT_EQ(::stat(file->Name().c_str(), &info), 0);
  // The mask keeps the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(file->WriteAll("hello world"));
  ASSERT_TRUE(file->Rewind());
  // Offset 6 skips the six bytes of "hello ".
  ASSERT_EQ(::lseek(file->Fd(), 6, SEEK_SET), 6);
  auto rest = file->ReadRest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "world");  // from the current position on

  ASSERT_TRUE(file->Close());
  ASSERT_TRUE(file->Close());  // idempotent
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(fs::exists(file->Name()));  // closing keeps the file
  auto closed = file->ReadRest();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().What(), "read " + file->Name() + ": file already closed");
  EXPECT_FALSE(file->WriteAll("x"));
  EXPECT_FALSE(file->Rewind());

  EXPECT_FALSE(OsFile::CreateTemp("a/b"));
}

TEST_F(OsFileTest, OpenReadsAnExistingFileAndNamesTheMissingOne) {
  const std::string path = (dir_ / "variables.tf").string();
  {
    // Adopt takes the descriptor over, so the test must not close it itself. The block ends the
    // writer's life before the file is opened for reading.
    File writer = OsFile::Adopt(::open(path.c_str(), O_WRONLY | O_CREAT, 0644), path);
    ASSERT_TRUE(writer->WriteAll("variable \"x\" {}\n"));
  }  // the last holder closes the descriptor
  auto file = OsFile::Open(path);
  ASSERT_TRUE(file) << file.error().What();
  EXPECT_EQ((*file)->Name(), path);
  EXPECT_EQ(*(*file)->ReadRest(), "variable \"x\" {}\n");
  // The first read left the position at the end, which gives empty text and no error.
  EXPECT_EQ(*(*file)->ReadRest(), "");

  auto missing = OsFile::Open((dir_ / "nope.tf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(),
            "open " + (dir_ / "nope.tf").string() + ": no such file or directory");

  auto directory = OsFile::Open(dir_.string());
  ASSERT_TRUE(directory);  // opening works; reading does not
  // A directory can be opened read-only; it is the read that fails with EISDIR, so the message
  // begins with "read" and not "open".
  auto read = (*directory)->ReadRest();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().What(), "read " + dir_.string() + ": is a directory");
}

}  // namespace
}  // namespace kelvane::client::runtime
