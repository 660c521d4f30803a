#pragma once

// A lock file: an exclusive lock (flock) on a file that exists only while a run holds it. It is
// created when missing and removed when the lock is released, so that no run can ever be holding
// a file that is no longer the one at the path.

#include <filesystem>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::base {

class LockFile {
 public:
  // Opens or creates `path` (mode 0600 before the file-creation mask) and takes the lock without
  // waiting. A lock held by another holder fails with ErrnoError("lock", path, EWOULDBLOCK), so
  // that callers can tell it with ErrnoOf; other failures are ErrnoErrors of the call that
  // failed. A symbolic link at `path` is never followed: it fails with "open PATH: the lock file
  // is a symbolic link" (ErrnoOf gives ELOOP). A file removed by its holder between the open and
  // the lock is opened again.
  static Result<LockFile> Acquire(const std::filesystem::path& path);
  // The same for the file `name` (one element) inside the open directory `dir_fd`, which the
  // lock keeps open: the file is made, checked and removed there, wherever its path leads later.
  // `shown` is the file's path, for Path() and failures.
  static Result<LockFile> AcquireAt(int dir_fd, const std::string& name,
                                    const std::filesystem::path& shown);

  LockFile(LockFile&& other) noexcept = default;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Removes the file and releases the lock.
  ~LockFile();

  const std::filesystem::path& Path() const { return path_; }

 private:
  LockFile(UniqueFd fd, UniqueFd dir_fd, std::string name, std::filesystem::path path)
      : fd_(std::move(fd)),
        dir_fd_(std::move(dir_fd)),
        name_(std::move(name)),
        path_(std::move(path)) {}
  void Release() noexcept;

  UniqueFd fd_;
  UniqueFd dir_fd_;  // the directory that holds the file, open while the lock is held
  std::string name_;
  std::filesystem::path path_;
};

}  // namespace kelvane::base
