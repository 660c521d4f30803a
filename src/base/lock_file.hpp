#pragma once

// A lock file: an exclusive lock (flock) on a file that exists only while a run holds it. It is
// created when missing and removed when the lock is released, so that no run can ever be holding
// a file that is no longer the one at the path.

#include <filesystem>
#include <utility>

#include "base/error.hpp"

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

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Removes the file and releases the lock.
  ~LockFile();

  const std::filesystem::path& Path() const { return path_; }

 private:
  LockFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void Release() noexcept;

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace kelvane::base
