/*
 * Creates temporary files under unique names and removes those nobody has taken over. A non-empty
 * path_ means the file on disk is still owned: MoveTo and Release empty it, and Dispose unlinks
 * whatever path is left. The descriptor has a life of its own, so Close ends writing without
 * giving up the file.
 */
#include "base/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"

namespace kelvane::base {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

Result<std::filesystem::path> CreateTempDirectory(std::string_view stem) {
  return CreateUniqueDirectory(std::filesystem::path(TempDirectory()) / stem);
}

// The exchange leaves the source's path surely empty, which a plain string move does not promise;
// a path left there would make its destructor unlink this file.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Must run before the members are replaced, or the file held so far would lose its path and
    // stay on disk.
    Dispose();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() { Dispose(); }

void TempFile::Dispose() noexcept {
  fd_ = UniqueFd();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<TempFile> TempFile::Create(std::string_view pattern) {
  return CreateIn(TempDirectory(), pattern);
}

Result<TempFile> TempFile::CreateIn(std::string_view dir, std::string_view pattern) {
  const auto star = pattern.find('*');
  // In "a*b*.tf" the first star is at 1 and the search from 2 finds another at 3, so the pattern
  // is refused.
  if (star == std::string_view::npos || pattern.find('*', star + 1) != std::string_view::npos ||
      pattern.find('/') != std::string_view::npos) {
    return Fail("invalid temporary file pattern {}: want one \"*\" and no separator", pattern);
  }
  std::string path = std::string(dir) + "/" + std::string(pattern);
  auto fd = CreateUniqueFile(path, O_RDWR, 0600);
  if (fd) return TempFile(std::move(path), *std::move(fd));
  // EEXIST here means that the names tried were all taken, which is reported with the pattern
  // instead of one path.
  if (const int err = ErrnoOf(fd.error()); err != EEXIST) {
    return Fail("open {}: {}", path, ErrnoText(err));
  }
  return Fail("create temporary file {}/{}: too many name collisions", dir, pattern);
}

Result<void> TempFile::Write(std::string_view bytes) {
  if (!fd_.Valid()) return Fail("write {}: file is closed", path_);
  if (auto written = WriteAll(fd_.Get(), bytes, path_); !written) {
    // This file's messages give the C library's reason as it is written.
    return Fail("write {}: {}", path_, ErrnoText(ErrnoOf(written.error())));
  }
  return {};
}

Result<void> TempFile::Close() {
  if (const int err = fd_.Close()) return Fail("close {}: {}", path_, ErrnoText(err));
  return {};
}

Result<void> TempFile::MoveTo(const std::string& destination) {
  if (path_.empty()) return Fail("rename to {}: no file", destination);
  // A rename cannot cross file systems; when it fails, path_ is still set and the destructor
  // removes the file.
  if (std::rename(path_.c_str(), destination.c_str()) != 0) {
    return Fail("rename {} {}: {}", path_, destination, ErrnoText(errno));
  }
  // The file now lives at the destination, so ownership ends before the close: a close error is
  // reported but leaves the moved file in place.
  path_.clear();
  if (const int err = fd_.Close()) return Fail("close {}: {}", destination, ErrnoText(err));
  return {};
}

std::string TempFile::Release() {
  fd_ = UniqueFd();
  return std::exchange(path_, {});
}

}  // namespace kelvane::base
