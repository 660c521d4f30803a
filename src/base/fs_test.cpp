#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing_util.hpp"

namespace kelvane::base {
namespace {
namespace fs = std::filesystem;

class FsTest : public testing::TempDirTest {};

TEST_F(FsTest, RemoveTreeRemovesLinksNeverTheirTargets) {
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
  EXPECT_TRUE(RemoveTree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::is_directory(outside / "keep"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A missing path is no failure; a file or a link alone is removed.
  EXPECT_TRUE(RemoveTree(tree));
  fs::create_symlink(outside, dir_ / "link");
  EXPECT_TRUE(RemoveTree(dir_ / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::is_directory(outside / "keep"));
}

// A directory reached by descriptor stays the directory it was: the removal of a held
// directory's entry goes on there after the path has been made to lead elsewhere, and the path
// of a held directory is opened only without links.
TEST_F(FsTest, WorkRelativeToAHeldDirectoryNeverFollowsLinks) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "victim");
  std::ofstream(outside / "victim" / "keep.txt") << "keep";
  const fs::path parent = dir_ / "parent";
  fs::create_directories(parent / "victim" / "sub");
  std::ofstream(parent / "victim" / "sub" / "x") << "x";
  auto held = OpenDirectoryNoFollow(parent.native());
  ASSERT_TRUE(held.has_value()) << held.error().What();
  fs::rename(parent, dir_ / "moved");
  fs::create_directory_symlink(outside, parent);
  EXPECT_TRUE(RemoveTreeAt(held->Get(), "victim", (parent / "victim").native()));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "victim"));
  EXPECT_EQ(testing::ReadPath(outside / "victim" / "keep.txt"), "keep");
  // A link in place of the directory to remove is removed as a link.
  fs::create_directory_symlink(outside / "victim", dir_ / "moved" / "victim");
  EXPECT_TRUE(RemoveTreeAt(held->Get(), "victim", "victim"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "moved" / "victim")));
  EXPECT_EQ(testing::ReadPath(outside / "victim" / "keep.txt"), "keep");

  auto through_link = OpenDirectoryNoFollow((parent / "victim").native());
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().What(),
            "open " + parent.string() + ": a symbolic link is in the way");
  EXPECT_EQ(ErrnoOf(through_link.error()), ELOOP);
  auto name = CreateUniqueDirectoryAt(held->Get(), ".stem", "moved");
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "moved" / *name));
  EXPECT_EQ(ReadDirNamesAt(held->Get(), "moved").value(), std::vector<std::string>{*name});
}

// The walk visits in byte order and stays out of a directory whose visit answers SkipDir();
// any other failure stops it.
TEST_F(FsTest, WalkTreeSkipsTheDirectoriesItIsToldTo) {
  for (const char* rel : {"a/x", "b/y", "b/z/w", "c"}) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << rel;
  }
  std::vector<std::string> visited;
  const WalkErrorHandler fail = [](const std::string&, const Error& e) -> Result<void> {
    return Fail(e);
  };
  auto walked = WalkTree(
      dir_.string(), true,
      [&](const WalkEntry& entry) -> Result<void> {
        if (entry.depth > 0) visited.push_back(fs::relative(entry.path, dir_).string());
        if (entry.name == "b" || entry.name == "c") return Fail(SkipDir());
        return {};
      },
      fail);
  ASSERT_TRUE(walked) << walked.error().What();
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "a/x", "b", "c"}));

  visited.clear();
  walked = WalkTree(
      dir_.string(), true,
      [&](const WalkEntry& entry) -> Result<void> {
        visited.push_back(entry.name);
        if (entry.name == "a") return Fail("stop");
        return {};
      },
      fail);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().What(), "stop");
  EXPECT_EQ(visited.back(), "a");
}

// A mount inside a tree (a bind mount of the same file system, or another file system) is
// found, and a removal of the tree stops at it and leaves what it holds. Mounting needs root;
// the mounts live in a mount namespace of the test's own.
TEST_F(FsTest, MountsInsideATreeAreFoundAndNeverEntered) {
  const fs::path tree = dir_ / "tree";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(tree / "a" / "bind");
  fs::create_directories(tree / "b" / "tmpfs");
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "keep";
  std::ofstream(tree / "a" / "file") << "x";
  const int status = testing::InOwnMountNamespace([&] {
    if (::mount(elsewhere.c_str(), (tree / "a" / "bind").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return 1;
    auto found = FindMountBelow(tree.native());
    if (!found || *found != (tree / "a" / "bind").native()) return 2;
    // Without the kernel's list of mounts, the directories are looked at one by one.
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 10;
    found = FindMountBelow(tree.native());
    if (!found || *found != (tree / "a" / "bind").native()) return 11;
    if (::umount("/proc") != 0) return 12;
    auto removed = RemoveTree(tree);
    if (removed || removed.error().What() != "remove " + (tree / "a" / "bind").native() +
                                                 ": another file system is mounted there") {
      return 3;
    }
    if (!fs::exists(elsewhere / "keep.txt") || fs::exists(tree / "a" / "file")) return 4;
    if (::umount((tree / "a" / "bind").c_str()) != 0) return 5;
    // Another file system: no mount inside it is found below its own root.
    fs::create_directories(tree / "b" / "tmpfs");
    if (::mount("none", (tree / "b" / "tmpfs").c_str(), "tmpfs", 0, nullptr) != 0) return 6;
    std::ofstream(tree / "b" / "tmpfs" / "data") << "data";
    found = FindMountBelow(tree.native());
    if (!found || *found != (tree / "b" / "tmpfs").native()) return 7;
    found = FindMountBelow((tree / "b" / "tmpfs").native());
    if (!found || !found->empty()) return 8;
    if (RemoveTree(tree) || !fs::exists(tree / "b" / "tmpfs" / "data")) return 9;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "mounts cannot be made here (they need root)";
  EXPECT_EQ(status, 0);
  auto none = FindMountBelow(dir_.native());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "");
}

// Paths resolve as the kernel reads them: links replaced by their targets (a dangling one's
// too) and ".." taken from where the links led.
TEST_F(FsTest, ResolvePathFollowsLinksAndDotDotAsTheKernelDoes) {
  const std::string root = RealPath(dir_.native()).value();
  fs::create_directories(dir_ / "x" / "real" / "sub");
  fs::create_directories(dir_ / "q");
  fs::create_directory_symlink(dir_ / "x" / "real", dir_ / "q" / "abs");
  fs::create_directory_symlink("../x/real/sub", dir_ / "q" / "rel");
  fs::create_symlink("missing/target", dir_ / "dangling");
  fs::create_symlink("loop2", dir_ / "loop1");
  fs::create_symlink("loop1", dir_ / "loop2");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {root, root},
      {"/", "/"},
      {root + "/q/abs", root + "/x/real"},
      {root + "/q/abs/..", root + "/x"},
      {root + "/q/rel/../..", root + "/x"},
      {root + "/q/rel/new", root + "/x/real/sub/new"},
      {root + "//q/./abs/", root + "/x/real"},
      {root + "/dangling", root + "/missing/target"},
      {root + "/dangling/../other", root + "/missing/other"},
      {root + "/missing/../q/abs", root + "/x/real"},
      {root + "/file/below", root + "/file/below"},
  };
  for (const auto& c : cases) {
    auto got = ResolvePath(c.path);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().What();
    EXPECT_EQ(*got, c.want) << c.path;
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "q");
  EXPECT_EQ(ResolvePath("abs/../out").value(), root + "/x/out");
  fs::current_path(cwd);
  auto loop = ResolvePath(root + "/loop1");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(ErrnoOf(loop.error()), ELOOP);
}

// Close() reports what a failed close says, so that callers can name it; Release() hands the
// descriptor over open.
TEST(UniqueFdTest, CloseGivesTheErrnoOfAFailedCloseAndReleaseLeavesTheDescriptorOpen) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);

  const int released = writer.Release();
  EXPECT_FALSE(writer.Valid());
  EXPECT_EQ(writer.Close(), 0) << "nothing to close";
  EXPECT_EQ(::write(released, "x", 1), 1);
  ASSERT_EQ(::close(released), 0);

  UniqueFd moved = std::move(reader);
  EXPECT_FALSE(reader.Valid());
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_FALSE(moved.Valid());

  UniqueFd stale(fds[0]);  // closed above already
  EXPECT_EQ(stale.Close(), EBADF);
  EXPECT_FALSE(stale.Valid());
}

// Only the last "*" is replaced, so that a "*" in a directory or a stem stays part of the name;
// a failure names the path it tried.
TEST_F(FsTest, CreateUniqueFileReplacesTheLastStarByANewNumber) {
  const std::string pattern = (dir_ / "a*b-*.tmp").string();
  std::string first = pattern, second = pattern;
  auto a = CreateUniqueFile(first, O_WRONLY, 0640);
  auto b = CreateUniqueFile(second, O_RDWR, 0640);
  ASSERT_TRUE(a && b) << (a ? b.error().What() : a.error().What());
  EXPECT_NE(first, second);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string stem = (dir_ / "a*b-").string();
  for (const std::string& path : {first, second}) {
    ASSERT_TRUE(path.starts_with(stem) && path.ends_with(".tmp")) << path;
    const std::string number = path.substr(stem.size(), path.size() - stem.size() - 4);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << path;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640 & ~mask));
  }
  EXPECT_EQ(::write(a->Get(), "x", 1), 1);
  char byte;
  EXPECT_EQ(::read(b->Get(), &byte, 1), 0) << "open for reading too";

  std::string missing = (dir_ / "missing" / "x-*").string();
  auto failed = CreateUniqueFile(missing, O_WRONLY, 0600);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "open " + missing + ": no such file or directory");
  EXPECT_NE(missing, (dir_ / "missing" / "x-*").string());
}

TEST_F(FsTest, MoveReplacesTargetAndKeepsMode) {
  const fs::path from = dir_ / "from.tf";
  std::ofstream(from) << "new";
  fs::permissions(from, fs::perms(0600));
  std::ofstream(dir_ / "to.tf") << "old";
  ASSERT_TRUE(MoveFile(from, dir_ / "to.tf").has_value());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(fs::status(dir_ / "to.tf").permissions(), fs::perms(0600));
  EXPECT_FALSE(MoveFile(dir_ / "absent", dir_ / "x").has_value());
}

TEST_F(FsTest, MoveAcrossFileSystemsCopiesAndRemoves) {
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

// A copy holds what the source holds, with its modes; links are copied as links, never
// followed; anything else stops the copy with the errno a copy in order meets first.
TEST_F(FsTest, CopyTreeCopiesFilesDirectoriesAndLinks) {
  const mode_t old_mask = ::umask(022);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "outside";
  const fs::path from = dir_ / "from";
  // Enough files in one directory that they are copied side by side.
  for (int i = 0; i < 100; ++i) {
    fs::create_directories(from / "modules" / ("m" + std::to_string(i)));
    std::ofstream(from / "modules" / ("m" + std::to_string(i)) / "main.tf") << "module " << i;
  }
  fs::create_directories(from / "private");
  std::ofstream(from / "private" / "run.sh") << "#!/bin/sh\n";
  fs::permissions(from / "private" / "run.sh", fs::perms(0750));
  fs::permissions(from / "private", fs::perms(0700));
  fs::create_directory_symlink(outside, from / "link-to-dir");
  fs::create_symlink("../outside/secret", from / "private" / "relative-link");
  fs::create_symlink("missing", from / "dangling");
  const fs::path to = dir_ / "to";
  fs::create_directories(to);
  EXPECT_FALSE(CopyTree(from, to));
  ::umask(old_mask);

  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(testing::ReadPath((to / "modules" / ("m" + std::to_string(i)) / "main.tf").string()),
              "module " + std::to_string(i));
  }
  EXPECT_EQ(fs::status(to / "private").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(to / "private" / "run.sh").permissions(), fs::perms(0750));
  EXPECT_TRUE(fs::is_symlink(to / "link-to-dir"));
  EXPECT_EQ(fs::read_symlink(to / "link-to-dir"), outside);
  EXPECT_EQ(fs::read_symlink(to / "private" / "relative-link"), "../outside/secret");
  EXPECT_EQ(fs::read_symlink(to / "dangling"), "missing");

  // A FIFO is refused without being opened; a missing source reads as such.
  const fs::path special = dir_ / "special";
  fs::create_directories(special / "sub");
  ASSERT_EQ(::mkfifo((special / "sub" / "fifo").c_str(), 0644), 0);
  fs::create_directories(dir_ / "to-special");
  EXPECT_EQ(CopyTree(special, dir_ / "to-special").value(), EINVAL);
  EXPECT_EQ(CopyTree(dir_ / "absent", dir_ / "to-special").value(), ENOENT);
}

}  // namespace
}  // namespace kelvane::base
