/*
 * Holds an exclusive lock tied to a name in an open directory. Acquire opens the parent directory
 * and leaves the rest to AcquireAt, which opens the file, locks it and then checks that the name
 * still leads to it, starting again if not. The resulting LockFile owns both descriptors, and
 * Release unlinks the name before it closes them.
 */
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
  // Device and inode together identify a file, so one removed and made anew under the same name
  // does not match.
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(dir_fd, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

}  // namespace

Result<LockFile> LockFile::Acquire(const fs::path& path) {
  // A bare file name has an empty parent path, which open would reject.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const UniqueFd dir_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.Valid()) return Fail(ErrnoError("open", path.native(), errno));
  return AcquireAt(dir_fd.Get(), path.filename().native(), path);
}

Result<LockFile> LockFile::AcquireAt(int dir_fd, const std::string& name, const fs::path& shown) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Never through a link: a planted one would have the file created or locked elsewhere.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      // Saved first, because fstatat may overwrite errno.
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
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      return Fail(ErrnoError("lock", shown.native(), errno));
    }
    if (IsCurrent(fd.Get(), dir_fd, name)) {
      // The lock needs a descriptor of its own to unlink the file later: Acquire closes its
      // directory on return.
      UniqueFd held_dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
      if (!held_dir.Valid()) {
        const int err = errno;
        ::unlinkat(dir_fd, name.c_str(), 0);
        return Fail(ErrnoError("open", shown.native(), err));
      }
      return LockFile(std::move(fd), std::move(held_dir), name, shown);
    }
  }
  return Fail("failed to lock {}: the lock file keeps being replaced", shown.string());
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The lock held so far must go first; overwriting name_ would leave its file on disk.
    Release();
    fd_ = std::move(other.fd_);
    dir_fd_ = std::move(other.dir_fd_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() noexcept {
  if (!fd_.Valid()) return;
  // Removed while still held, so that no other run can be holding this very file.
  ::unlinkat(dir_fd_.Get(), name_.c_str(), 0);
  fd_ = UniqueFd();
  dir_fd_ = UniqueFd();
}

}  // namespace kelvane::base
