#include "base/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"

namespace kelvane::base {
namespace {

constexpr int kMaxCreateAttempts = 10000;

std::string ErrnoText(int err) { return std::strerror(err); }

// A random decimal number for the "*" of a pattern; a fresh engine per thread keeps names of
// concurrent processes apart without shared state.
std::string RandomDecimal() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::to_string(engine() % 10000000000ULL);
}

}  // namespace

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

Result<std::filesystem::path> CreateTempDirectory(std::string_view stem) {
  return CreateUniqueDirectory(std::filesystem::path(TempDirectory()) / stem);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Dispose();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { Dispose(); }

void TempFile::Dispose() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<TempFile> TempFile::Create(std::string_view pattern) {
  return CreateIn(TempDirectory(), pattern);
}

Result<TempFile> TempFile::CreateIn(std::string_view dir, std::string_view pattern) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos || pattern.find('*', star + 1) != std::string_view::npos ||
      pattern.find('/') != std::string_view::npos) {
    return Fail("invalid temporary file pattern {}: want one \"*\" and no separator", pattern);
  }
  const std::string prefix = std::string(dir) + "/" + std::string(pattern.substr(0, star));
  const std::string_view suffix = pattern.substr(star + 1);
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    std::string path = prefix + RandomDecimal() + std::string(suffix);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return Fail("open {}: {}", path, ErrnoText(errno));
  }
  return Fail("create temporary file {}/{}: too many name collisions", dir, pattern);
}

Result<void> TempFile::Write(std::string_view bytes) {
  if (fd_ < 0) return Fail("write {}: file is closed", path_);
  if (auto written = WriteAll(fd_, bytes, path_); !written) {
    // This file's messages give the C library's reason as it is written.
    return Fail("write {}: {}", path_, ErrnoText(ErrnoOf(written.error())));
  }
  return {};
}

Result<void> TempFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail("close {}: {}", path_, ErrnoText(errno));
  return {};
}

Result<void> TempFile::MoveTo(const std::string& destination) {
  if (path_.empty()) return Fail("rename to {}: no file", destination);
  if (std::rename(path_.c_str(), destination.c_str()) != 0) {
    return Fail("rename {} {}: {}", path_, destination, ErrnoText(errno));
  }
  path_.clear();
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return Fail("close {}: {}", destination, ErrnoText(errno));
  return {};
}

std::string TempFile::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return std::exchange(path_, {});
}

}  // namespace kelvane::base
