#include "base/output_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "base/allocator.hpp"
#include "base/fs.hpp"
#include "base/read_file.hpp"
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
  auto copied = full->CopyFrom(in, (dir_ / "source").native());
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

// The address space the process uses, in bytes.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// A copied file goes through a buffer of a fixed size, never through the whole file: a sparse
// file of 512 MiB is copied with 64 MiB of address space to spare, where reading it whole fails,
// naming the file. The limit holds for the whole process, so it is set in a child of its own,
// which runs out of memory as the program does (operator new throwing std::bad_alloc).
TEST_F(OutputFileTest, ACopyIsMadeChunkByChunk) {
  if (testing::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer cannot run under an address-space limit";
  const std::string big = (dir_ / "big").string();
  std::ofstream(big).close();
  fs::resize_file(big, std::uintmax_t{512} << 20);
  const auto copy_with_little_memory = [&big] {
    ThrowBadAllocWhenOutOfMemory();
    std::set_new_handler([] { throw std::bad_alloc(); });
    const rlimit limit{AddressSpaceInUse() + (rlim_t{64} << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    auto sink = OutputFile::Create("/dev/null");
    auto copied = sink ? sink->WriteContent(FileContent::CopyOf(big)) : Result<void>();
    auto whole = ReadRegularFile(big);
    std::fprintf(stderr, "%s\n", whole ? "read whole" : whole.error().What().c_str());
    return sink && copied ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(copy_with_little_memory()), ::testing::ExitedWithCode(0),
              "read " + big + ": cannot allocate memory");
}

// Every failure of a copy names the file that failed: the source that cannot be opened or read,
// the target that cannot be written.
TEST_F(OutputFileTest, AFailedCopyNamesTheFile) {
  std::ofstream(dir_ / "source") << "text";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  const struct {
    std::string source;
    std::string target;
    std::string error;
  } cases[] = {
      {(dir_ / "missing").string(), (dir_ / "out").string(),
       "open " + (dir_ / "missing").string() + ": no such file or directory"},
      {(dir_ / "fifo").string(), (dir_ / "out").string(),
       "read " + (dir_ / "fifo").string() + ": not a regular file"},
      {dir_.string(), (dir_ / "out").string(), "read " + dir_.string() + ": is a directory"},
      {(dir_ / "source").string(), "/dev/full", "write /dev/full: no space left on device"},
  };
  for (const auto& c : cases) {
    auto out = OutputFile::Create(c.target);
    ASSERT_TRUE(out.has_value()) << c.target;
    auto copied = out->WriteContent(FileContent::CopyOf(c.source));
    ASSERT_FALSE(copied.has_value()) << c.source;
    EXPECT_EQ(copied.error().What(), c.error);
  }
  auto out = OutputFile::Create(dir_ / "out");
  ASSERT_TRUE(out && out->WriteContent(FileContent::CopyOf((dir_ / "source").string())) &&
              out->Close());
  EXPECT_EQ(testing::ReadPath((dir_ / "out").string()), "text");
}

}  // namespace
}  // namespace kelvane::base
