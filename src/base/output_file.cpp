#include "base/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/context.hpp"
#include "base/read_file.hpp"

namespace kelvane::base {
namespace fs = std::filesystem;

namespace {

constexpr int kCreateFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

Result<OutputFile> OutputFile::Create(const fs::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), kCreateFileFlags, mode));
  if (!fd.Valid()) return Fail(ErrnoError("open", path.native(), errno));
  return OutputFile(std::move(fd), path.string());
}

Result<void> OutputFile::Write(std::string_view data) {
  return base::WriteAll(fd_.Get(), data, path_);
}

Result<void> OutputFile::CopyFrom(int fd, std::string_view from) {
  auto copied = ReadChunks(fd, from, [this](std::string_view chunk) { return Write(chunk); });
  // An interrupt stops the reading: it names the file read, as a failed read does.
  if (!copied && copied.error().Is(CanceledError())) {
    return FailWrap(copied.error(), "read {}", from);
  }
  return copied;
}

Result<void> OutputFile::WriteContent(const FileContent& content) {
  if (!content.IsCopy()) return Write(content.Bytes());
  KELVANE_TRY(const int fd, OpenRegularFile(content.Source()));
  auto copied = CopyFrom(fd, content.Source());
  ::close(fd);
  return copied;
}

Result<void> OutputFile::Close() {
  if (const int err = fd_.Close()) return Fail(ErrnoError("close", path_, err));
  return {};
}

Result<OutputDirectory> OutputDirectory::Open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), kOpenDirectoryFlags));
  if (!fd.Valid()) return Fail(ErrnoError("open", path.native(), errno));
  return OutputDirectory(std::move(fd), path.string());
}

std::string OutputDirectory::Entry(std::string_view name) const {
  std::string entry;
  entry.reserve(prefix_.size() + name.size());
  entry += prefix_;
  entry += name;
  return entry;
}

std::string OutputDirectory::PathOf(std::string_view name) const {
  std::string path;
  path.reserve(path_.size() + 1 + name.size());
  path += path_;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<OutputDirectory> OutputDirectory::CreateSubdirectory(std::string_view name) const {
  std::string path = PathOf(name);
  const std::string element = Entry(name);
  // A new directory is the common case: try to make it first, look only when that fails. The
  // directory just made is reached as "name/..." through this handle; one that was already
  // there is opened, so that a link in its place is resolved once, here.
  if (::mkdirat(fd_, element.c_str(), 0755) == 0) {
    return OutputDirectory(fd_, std::move(path), element + "/");
  }
  const int err = errno;
  struct stat st {};
  if (err != EEXIST) return Fail(ErrnoError("mkdir", path, err));
  if (::fstatat(fd_, element.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(ErrnoError("mkdir", path, ENOTDIR));
  }
  UniqueFd fd(::openat(fd_, element.c_str(), kOpenDirectoryFlags));
  if (!fd.Valid()) return Fail(ErrnoError("open", path, errno));
  return OutputDirectory(std::move(fd), path);
}

Result<OutputFile> OutputDirectory::CreateFile(std::string_view name, unsigned mode) const {
  std::string path = PathOf(name);
  UniqueFd fd(::openat(fd_, Entry(name).c_str(), kCreateFileFlags, mode));
  if (!fd.Valid()) return Fail(ErrnoError("open", path, errno));
  return OutputFile(std::move(fd), std::move(path));
}

}  // namespace kelvane::base
