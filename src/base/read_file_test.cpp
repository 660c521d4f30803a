#include "base/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "base/testing_util.hpp"

namespace kelvane::base {
namespace {
namespace fs = std::filesystem;

class ReadFileTest : public testing::TempDirTest {};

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

// Short reads (a pipe gives what was written so far) are read on to the end; a failure of the
// receiver stops the reading and is what the read returns.
TEST_F(ReadFileTest, ReadChunksReadsToTheEndAndStopsOnTheReceiversFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "first,", 6), 6);
  std::string got;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(::write(fds[1], "second", 6), 6);
    ::close(fds[1]);
  });
  const auto append = [&got](std::string_view chunk) -> Result<void> {
    got.append(chunk);
    return {};
  };
  EXPECT_TRUE(ReadChunks(fds[0], "pipe", append).has_value());
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got, "first,second");

  const std::string big(200 * 1024, 'x');
  std::ofstream(dir_ / "big") << big;
  auto fd = OpenRegularFile((dir_ / "big").string());
  ASSERT_TRUE(fd.has_value());
  int calls = 0;
  auto stopped = ReadChunks(*fd, "big", [&calls](std::string_view chunk) -> Result<void> {
    EXPECT_LE(chunk.size(), 64u * 1024);
    if (++calls == 2) return Fail("disk full");
    return {};
  });
  ::close(*fd);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().What(), "disk full");
  EXPECT_EQ(calls, 2);
}

// Once the process is asked to stop, a read ends after the chunk in hand with the interrupt:
// a huge file does not keep the run going. The signal marks the whole process, so it is raised
// in a child of the test's own.
TEST_F(ReadFileTest, AnInterruptStopsTheReadingBetweenChunks) {
  std::ofstream(dir_ / "big") << std::string(200 * 1024, 'x');
  EXPECT_EXIT(
      {
        const Context ctx = Context::WithSignals();
        std::raise(SIGINT);
        auto fd = OpenRegularFile((dir_ / "big").string());
        int calls = 0;
        auto stopped = ReadChunks(*fd, "big", [&calls](std::string_view) -> Result<void> {
          ++calls;
          return {};
        });
        const bool ok = !stopped && stopped.error().What() == "interrupted by SIGINT" &&
                        calls == 1 && !ReadRegularFile((dir_ / "big").string()) && ctx.Canceled();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvane::base
