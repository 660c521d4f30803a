#pragma once

// Test helpers of every library: a scratch directory, whole-file reads by path and the special
// files a test places in a tree.

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/temp_file.hpp"

namespace kelvane::base::testing {

// AddressSanitizer reserves terabytes of address space for its shadow memory when a program
// starts, which a limit on the address space refuses, and ends a process that runs out of memory
// rather than failing the allocation: a test of how the program behaves under such a limit
// cannot run in a sanitized build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A fresh directory in the system temporary directory, removed with everything below it at the
// end of its scope (directories a test made unreadable included). It is open to every user, so
// that a test that drops its privileges can still enter it. A test without one cannot go on
// safely: the process ends when it cannot be made.
class TempDir {
 public:
  TempDir() {
    auto made = CreateTempDirectory("kelvane-test");
    if (!made) {
      std::cerr << "cannot make a scratch directory: " << made.error().What() << "\n";
      std::abort();
    }
    path_ = made->string();
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Make every directory listable again so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `rel` below the directory.
  std::string Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes `text` to `rel`, creating the directories on the way, and returns its path.
  std::string Write(std::string_view rel, std::string_view text) const {
    const std::filesystem::path path = Path(rel);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Creates the directory `rel` and its parents, and returns its path.
  std::string MakeDir(std::string_view rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }
  // Makes `rel` a symbolic link to `target`.
  void Symlink(std::string_view target, std::string_view rel) const {
    std::filesystem::create_symlink(std::string(target), Path(rel));
  }

 private:
  std::string path_;
};

// A test with a scratch directory `dir_` of its own.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::filesystem::path dir_{tmp_.Path()};
};

// Runs `fn` in a child process with a mount namespace of its own, where mounts made by `fn`
// (which may mount when the tests run as root) stay invisible to every other process and go
// away with the child. Returns what `fn` returns, or -1 when no such namespace can be made
// here, so that the caller skips.
inline int InOwnMountNamespace(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(125);
    }
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 125) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Makes a socket file at `path` (bound, then closed); false when it cannot.
inline bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
  path.copy(addr.sun_path, path.size());
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

inline std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvane::base::testing
