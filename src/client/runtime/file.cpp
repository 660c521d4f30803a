/*
 * Opens, adopts or creates a file and then reads, writes, rewinds and closes it through one owned
 * descriptor, keeping its name for the error texts. Reading, writing and rewinding first check
 * that the descriptor is still open, and closing ends that state for every holder of the shared
 * handle.
 */
#include "client/runtime/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/read_file.hpp"
#include "base/temp_file.hpp"

namespace kelvane::client::runtime {

namespace {

// The text of reads and writes on a descriptor that was closed already.
constexpr std::string_view kClosedReason = "file already closed";

}  // namespace

Result<std::shared_ptr<OsFile>> OsFile::Open(std::string path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(base::ErrnoError("open", path, errno));
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<OsFile>(new OsFile(std::move(fd), std::move(path)));
}

std::shared_ptr<OsFile> OsFile::Adopt(int fd, std::string name) {
  return std::shared_ptr<OsFile>(new OsFile(base::UniqueFd(fd), std::move(name)));
}

Result<std::shared_ptr<OsFile>> OsFile::CreateTemp(std::string_view prefix) {
  // With a prefix such as "a/b" the file would land in a subdirectory a instead of the temporary
  // directory itself.
  if (prefix.find('/') != std::string_view::npos) {
    return Fail("invalid temporary file prefix {}: it holds a path separator", prefix);
  }
  std::string path = base::TempDirectory();
  if (!path.ends_with('/')) path += '/';
  path += prefix;
  path += '*';
  // The star in path gives way to the unique part, so the path stored as the name below is that of
  // the created file.
  KELVANE_TRY(base::UniqueFd fd, base::CreateUniqueFile(path, O_RDWR, 0600));
  return std::shared_ptr<OsFile>(new OsFile(std::move(fd), std::move(path)));
}

Result<std::string> OsFile::ReadRest() {
  if (!IsOpen()) return Fail("read {}: {}", name_, kClosedReason);
  return base::ReadRest(Fd(), name_);
}

Result<void> OsFile::WriteAll(std::string_view bytes) {
  if (!IsOpen()) return Fail("write {}: {}", name_, kClosedReason);
  return base::WriteAll(Fd(), bytes, name_);
}

Result<void> OsFile::Rewind() {
  if (!IsOpen()) return Fail("seek {}: {}", name_, kClosedReason);
  if (::lseek(Fd(), 0, SEEK_SET) < 0) return Fail(base::ErrnoError("seek", name_, errno));
  return {};
}

Result<void> OsFile::Close() {
  // The error number comes back as the result, 0 meaning success, so errno is not consulted.
  if (const int err = fd_.Close()) return Fail(base::ErrnoError("close", name_, err));
  return {};
}

}  // namespace kelvane::client::runtime
