#include "client/runtime/file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/temp_file.hpp"

namespace kelvane::client::runtime {

namespace {

// The text of reads and writes on a descriptor that was closed already.
constexpr std::string_view kClosedReason = "file already closed";

}  // namespace

OsFile::~OsFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<OsFile>> OsFile::Open(std::string path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(base::ErrnoError("open", path, errno));
  return std::shared_ptr<OsFile>(new OsFile(fd, std::move(path)));
}

std::shared_ptr<OsFile> OsFile::Adopt(int fd, std::string name) {
  return std::shared_ptr<OsFile>(new OsFile(fd, std::move(name)));
}

Result<std::shared_ptr<OsFile>> OsFile::CreateTemp(std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos) {
    return Fail("invalid temporary file prefix {}: it holds a path separator", prefix);
  }
  std::string path = base::TempDirectory();
  if (!path.ends_with('/')) path += '/';
  path += prefix;
  path += "XXXXXX";
  // mkostemp creates the file exclusively with mode 0600.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Fail(base::ErrnoError("open", path, errno));
  return std::shared_ptr<OsFile>(new OsFile(fd, std::move(path)));
}

Result<std::string> OsFile::ReadRest() {
  if (fd_ < 0) return Fail("read {}: {}", name_, kClosedReason);
  return base::ReadRest(fd_, name_);
}

Result<void> OsFile::WriteAll(std::string_view bytes) {
  if (fd_ < 0) return Fail("write {}: {}", name_, kClosedReason);
  return base::WriteAll(fd_, bytes, name_);
}

Result<void> OsFile::Rewind() {
  if (fd_ < 0) return Fail("seek {}: {}", name_, kClosedReason);
  if (::lseek(fd_, 0, SEEK_SET) < 0) return Fail(base::ErrnoError("seek", name_, errno));
  return {};
}

Result<void> OsFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail(base::ErrnoError("close", name_, errno));
  return {};
}

}  // namespace kelvane::client::runtime
