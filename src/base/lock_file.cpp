#include "base/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/core.h>

namespace kelvane::base {
namespace fs = std::filesystem;

namespace {

// True when the open `fd` is still the file `name` in `dir_fd` (not a link to it).
bool IsCurrent(int fd, int dir_fd, const std::string& name) {
  struct stat held {
  }, current{};
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(dir_fd, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

}  // namespace

Result<LockFile> LockFile::Acquire(const fs::path& path) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Fail(ErrnoError("open", path.native(), errno));
  auto lock = AcquireAt(dir_fd, path.filename().native(), path);
  ::close(dir_fd);
  return lock;
}

Result<LockFile> LockFile::AcquireAt(int dir_fd, const std::string& name, const fs::path& shown) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Never through a link: a planted one would have the file created or locked elsewhere.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      if (err == ELOOP && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return Fail(Error::Wrapping(
            fmt::format("open {}: the lock file is a symbolic link", shown.string()),
            ErrnoError("open", shown.native(), err)));
      }
      return Fail(ErrnoError("open", shown.native(), err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(ErrnoError("lock", shown.native(), err));
    }
    if (IsCurrent(fd, dir_fd, name)) {
      const int held_dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
      if (held_dir < 0) {
        const int err = errno;
        ::unlinkat(dir_fd, name.c_str(), 0);
        ::close(fd);
        return Fail(ErrnoError("open", shown.native(), err));
      }
      return LockFile(fd, held_dir, name, shown);
    }
    ::close(fd);
  }
  return Fail("failed to lock {}: the lock file keeps being replaced", shown.string());
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() noexcept {
  if (fd_ < 0) return;
  // Removed while still held, so that no other run can be holding this very file.
  ::unlinkat(dir_fd_, name_.c_str(), 0);
  ::close(std::exchange(fd_, -1));
  ::close(std::exchange(dir_fd_, -1));
}

}  // namespace kelvane::base
