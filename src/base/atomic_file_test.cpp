#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/testing_util.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::base {
namespace {

namespace fs = std::filesystem;

class WriteFileAtomicTest : public testing::TempDirTest {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  static mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  static struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
  }
  // A character device of the memory driver (major 1): minor 3 is /dev/null, 7 is /dev/full.
  // Made in the scratch directory, so that a fault could only ever replace that copy, never
  // the system's own. Empty where this process may not make device nodes (not root).
  std::optional<std::string> Device(const std::string& name, unsigned minor) const {
    const std::string path = Path(name);
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return path;
    return std::nullopt;
  }
  // Every entry of the scratch directory with its type, to show that nothing was replaced
  // and nothing was left beside the target.
  std::map<std::string, std::string> Listing() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const auto type = entry.symlink_status().type();
      std::string kind = type == fs::file_type::symlink     ? "link"
                         : type == fs::file_type::character ? "char"
                         : type == fs::file_type::fifo      ? "fifo"
                         : type == fs::file_type::regular   ? "file"
                                                            : "other";
      out[entry.path().filename().string()] = kind;
    }
    return out;
  }
};

// A new file gets the given mode; a replaced one keeps its own (see also
// AReplacedFileKeepsItsModeAndOwner).
TEST_F(WriteFileAtomicTest, CreatesWithTheGivenModeAndReplacesWhole) {
  const std::string path = Path("f.json");
  ASSERT_TRUE(WriteFileAtomic(path, std::string(10000, 'x'), 0600));
  EXPECT_EQ(ModeOf(path), 0600 & ~Umask());

  ASSERT_TRUE(WriteFileAtomic(path, "short", 0644));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), "short");
  EXPECT_EQ(ModeOf(path), 0600 & ~Umask());

  ASSERT_TRUE(WriteFileAtomic(path, "", 0644));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), "");
  EXPECT_EQ(Entries(), 1u);  // no temporary file left beside it
}

TEST_F(WriteFileAtomicTest, FollowsASymbolicLinkAndReplacesADanglingOne) {
  fs::create_directories(dir_ / "real");
  Write("real/target.json", "old");
  fs::create_symlink(dir_ / "real/target.json", dir_ / "link.json");
  ASSERT_TRUE(WriteFileAtomic(Path("link.json"), "new", 0644));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "real/target.json"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 1);

  fs::create_symlink(dir_ / "missing.json", dir_ / "dangling.json");
  ASSERT_TRUE(WriteFileAtomic(Path("dangling.json"), "x", 0644));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "dangling.json"), "x");
}

TEST_F(WriteFileAtomicTest, FailuresKeepTheOldStateAndLeaveNothingBehind) {
  const std::string missing_dir = Path("no/such/f.json");
  auto missing = WriteFileAtomic(missing_dir, "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "open " + missing_dir + ": no such file or directory");

  fs::create_directories(dir_ / "taken");
  Write("taken/inside", "keep");
  auto over_dir = WriteFileAtomic(Path("taken"), "x", 0644);
  ASSERT_FALSE(over_dir);
  EXPECT_TRUE(over_dir.error().What().starts_with("rename " + Path("taken") + ": "))
      << over_dir.error().What();
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "taken/inside"), "keep");
  EXPECT_EQ(Entries(), 1u);

  if (::geteuid() != 0) {
    fs::create_directories(dir_ / "locked");
    Write("locked/f.json", "keep");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = WriteFileAtomic(Path("locked/f.json"), "x", 0644);
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().What(), "open " + Path("locked/f.json") + ": permission denied");
    EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "locked/f.json"), "keep");
  }
}

// A device, or a link to one, is written into; the device stays and nothing is left beside it.
TEST_F(WriteFileAtomicTest, WritesThroughADeviceOrALinkToOne) {
  const auto null = Device("null", 3);
  if (!null) GTEST_SKIP() << "cannot make a device node";
  Write("keep.json", "keep");
  fs::create_symlink(*null, dir_ / "null-link");
  const dev_t rdev = StatOf(*null).st_rdev;
  const auto before = Listing();
  for (const std::string& path : {*null, Path("null-link")}) {
    ASSERT_TRUE(WriteFileAtomic(path, std::string(10000, 'x'), 0644)) << path;
    const struct stat after = StatOf(path);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << path;
    EXPECT_EQ(after.st_rdev, rdev) << path;
    EXPECT_EQ(Listing(), before) << path;
  }
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "keep.json"), "keep");
}

TEST_F(WriteFileAtomicTest, AFullDeviceFailsWithItsError) {
  const auto full = Device("full", 7);
  if (!full) GTEST_SKIP() << "cannot make a device node";
  fs::create_symlink(*full, dir_ / "full-link");
  const auto before = Listing();
  for (const std::string& path : {*full, Path("full-link")}) {
    auto written = WriteFileAtomic(path, "{}", 0644);
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().What(), "write " + path + ": no space left on device");
    EXPECT_TRUE(S_ISCHR(StatOf(path).st_mode)) << path;
    EXPECT_EQ(Listing(), before) << path;
  }
}

// Everything written into a FIFO or pipe, read on a thread of its own from `fd` (opened or set
// non-blocking, so that a fault of the writer can never leave the reader waiting) until
// Finish().
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Drain() {
    if (thread_.joinable()) Finish();
  }
  std::string Finish() {
    done_ = true;
    thread_.join();
    return received_;
  }

 private:
  void Run() {
    char buffer[65536];
    while (true) {
      const bool last = done_.load();  // the writer had finished before this last round
      ssize_t n;
      while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
        received_.append(buffer, static_cast<size_t>(n));
      }
      if (last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string received_;
  std::thread thread_;
};

// A FIFO, named or through a link, and a pipe through /proc/self/fd (what /dev/stdout leads to
// when the standard output is a pipe) pass the bytes to their reader and stay what they were.
TEST_F(WriteFileAtomicTest, WritesThroughAFifoAndAPipeToTheirReader) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  fs::create_symlink(dir_ / "fifo", dir_ / "fifo-link");
  const std::string bytes(200000, 'f');  // more than a pipe holds: the writer waits for the reader
  const auto before = Listing();
  for (const std::string& path : {Path("fifo"), Path("fifo-link")}) {
    const int fd = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Drain reader(fd);
    auto written = WriteFileAtomic(path, bytes, 0644);
    EXPECT_EQ(reader.Finish(), bytes) << path;
    ::close(fd);
    ASSERT_TRUE(written) << path << ": " << written.error().What();
    EXPECT_EQ(Listing(), before) << path;
  }

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
  const std::string stdout_like = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
  Drain reader(pipe_fds[0]);
  auto written = WriteFileAtomic(stdout_like, bytes, 0644);
  ::close(pipe_fds[1]);
  EXPECT_EQ(reader.Finish(), bytes);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(written) << written.error().What();
  EXPECT_EQ(Listing(), before);
}

// A regular file that is replaced passes its mode on exactly (the file-creation mask plays no
// part) and, as root, its owner and group; a hard link to it keeps the old content.
TEST_F(WriteFileAtomicTest, AReplacedFileKeepsItsModeAndOwner) {
  struct Case {
    std::string name;
    mode_t mode;
    bool other_owner;  // owned by another user and group (as root only)
  };
  const std::vector<Case> cases = {
      {"0600", 0600, false},
      {"0640", 0640, false},
      {"0755", 0755, false},
      {"0444 read-only", 0444, false},
      {"0600 of another user", 0600, true},
      {"04755 of another user", 04755, true},
  };
  constexpr uid_t kOtherUid = 54321;
  constexpr gid_t kOtherGid = 54322;
  for (const auto& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;
    const std::string path = Path("f.json");
    Write("f.json", "old content");
    ASSERT_EQ(::link(path.c_str(), Path("hard-link").c_str()), 0) << c.name;
    if (c.other_owner) {
      ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherGid), 0) << c.name;
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
    const struct stat old = StatOf(path);

    ASSERT_TRUE(WriteFileAtomic(path, "new", 0644)) << c.name;
    const struct stat now = StatOf(path);
    EXPECT_EQ(now.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(now.st_uid, old.st_uid) << c.name;
    EXPECT_EQ(now.st_gid, old.st_gid) << c.name;
    EXPECT_NE(now.st_ino, old.st_ino) << c.name;  // still a replacement, never half written
    EXPECT_EQ(kelvane::testing::ReadFileBytes(path), "new") << c.name;
    EXPECT_EQ(kelvane::testing::ReadFileBytes(dir_ / "hard-link"), "old content") << c.name;
    EXPECT_EQ(Entries(), 2u) << c.name;
    fs::remove(dir_ / "hard-link");
    fs::remove(path);
  }
}

// A user who may not give the new file the old one's owner replaces it all the same: the file
// becomes theirs, with the old mode less a set-user-ID bit, which would otherwise now run as
// them. Run in a child process that drops root's privileges.
TEST_F(WriteFileAtomicTest, AUserWhoMayNotKeepTheOwnerStillReplacesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr uid_t kUser = 54321;
  constexpr gid_t kGroup = 54322;
  const std::string path = Path("f.json");
  Write("f.json", "old");
  ASSERT_EQ(::chmod(path.c_str(), 04750), 0);  // root's, group root, set-user-ID
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);   // the user may create and rename here
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) {
      ::_exit(2);
    }
    ::_exit(WriteFileAtomic(path, "new", 0644) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const struct stat now = StatOf(path);
  EXPECT_EQ(now.st_uid, kUser);
  EXPECT_EQ(now.st_gid, kGroup);  // the user is not in root's group either
  EXPECT_EQ(now.st_mode & 07777, 0750u);
  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), "new");
}

// The new file reaches the disk before it takes the old one's place, and the directory's
// entry after.
TEST_F(WriteFileAtomicTest, FlushesTheFileBeforeTheRenameAndTheDirectoryAfter) {
  Write("target", "old");
  std::vector<std::string> calls;
  SetSyncObserverForTesting([&](std::string_view kind, std::string_view shown) {
    calls.push_back(std::string(kind) + " " + std::string(shown) + " " +
                    testing::ReadPath(dir_ / "target"));
  });
  const auto written = WriteFileAtomic(Path("target"), "new", 0644);
  SetSyncObserverForTesting({});
  ASSERT_TRUE(written.has_value()) << written.error().What();
  EXPECT_EQ(calls, (std::vector<std::string>{"file " + Path("target") + " old",
                                             "directory " + dir_.string() + " new"}));
}

}  // namespace
}  // namespace kelvane::base
