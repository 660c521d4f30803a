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

// True when the open `fd` is still the file at `path` (not a link to it).
bool IsCurrent(int fd, const fs::path& path) {
  struct stat held {
  }, current{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &current) == 0 &&
         held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

}  // namespace

Result<LockFile> LockFile::Acquire(const fs::path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Never through a link: a planted one would have the file created or locked elsewhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return Fail(
            Error::Wrapping(fmt::format("open {}: the lock file is a symbolic link", path.string()),
                            ErrnoError("open", path.native(), err)));
      }
      return Fail(ErrnoError("open", path.native(), err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(ErrnoError("lock", path.native(), err));
    }
    if (IsCurrent(fd, path)) return LockFile(fd, path);
    ::close(fd);
  }
  return Fail("failed to lock {}: the lock file keeps being replaced", path.string());
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() noexcept {
  if (fd_ < 0) return;
  // Removed while still held, so that no other run can be holding this very file.
  ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
}

}  // namespace kelvane::base
