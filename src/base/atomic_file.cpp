#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/context.hpp"
#include "base/fs.hpp"
#include "base/paths.hpp"

namespace kelvane::base {
namespace {

// The mode a new file beside an existing one starts with, until it takes the old file's mode
// and owner: readable by this user only, so that nobody else opens it meanwhile and keeps
// reading what is written into it later.
constexpr mode_t kPrivateMode = 0600;

// A failure of fchown that only means this user may not give the file that owner or group.
bool ChownNotAllowed(int errnum) {
  // EINVAL: the owner has no number inside this user namespace.
  return errnum == EPERM || errnum == EINVAL;
}

// A new file beside the file it is to replace, removed again unless Keep() is called. Not a
// TempFile (base/temp_file.hpp), whose failures name the temporary file in the C library's
// words: every failure of WriteFileAtomic names the file replaced, as an ErrnoError.
class PendingFile {
 public:
  PendingFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!kept_) ::unlink(path_.c_str());
  }

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }

  // Gives this file the mode, the owner and the group of the file `old` that it replaces, as
  // far as this user may: one who is not root keeps the file's owner only when it is their
  // own, and its group when they belong to it. A set-user-ID or set-group-ID bit is kept only
  // together with the owner or group it refers to.
  Result<void> TakeAttributesOf(const struct stat& old, std::string_view shown) {
    if (::fchown(Fd(), old.st_uid, old.st_gid) != 0) {
      if (!ChownNotAllowed(errno)) return Fail(ErrnoError("chown", shown, errno));
      if (::fchown(Fd(), static_cast<uid_t>(-1), old.st_gid) != 0 && !ChownNotAllowed(errno)) {
        return Fail(ErrnoError("chown", shown, errno));
      }
    }
    struct stat now {};
    if (::fstat(Fd(), &now) != 0) return Fail(ErrnoError("stat", shown, errno));
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    if (::fchmod(Fd(), mode) != 0) return Fail(ErrnoError("chmod", shown, errno));
    return {};
  }

  Result<void> SyncAndClose(std::string_view shown) {
    KELVANE_CHECK(SyncFile(Fd(), shown));
    if (const int err = fd_.Close()) return Fail(ErrnoError("close", shown, err));
    return {};
  }

  void Keep() { kept_ = true; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool kept_ = false;
};

// The file a write to `path` replaces: the final target of a symbolic link, else `path`.
std::string ResolveWriteTarget(const std::string& path) {
  auto status = Lstat(path);
  if (!status || !status->is_symlink) return path;
  auto real = RealPath(path);
  return real ? *std::move(real) : path;
}

// Whether an existing file of this type is written into rather than replaced: everything but
// a regular file (replaced whole) and a directory (which a file cannot replace).
bool IsWrittenThrough(mode_t type) { return !S_ISREG(type) && !S_ISDIR(type); }

// Writes `bytes` into the existing file at `path` (links followed) that is not a regular
// file: a device, a FIFO (waiting for a reader, as a shell's redirection does, until the
// process is interrupted) or a terminal. Gives false, having written nothing, when the file
// opened is a regular file after all (one put there since it was examined): the caller
// replaces it then.
Result<bool> WriteThrough(const std::string& path, std::string_view bytes, std::string_view shown) {
  int opened_fd;
  while ((opened_fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return Fail(ErrnoError("open", shown, errno));
    KELVANE_CHECK(ProcessInterrupted());
  }
  UniqueFd fd(opened_fd);
  struct stat opened {};
  if (::fstat(fd.Get(), &opened) != 0 || !IsWrittenThrough(opened.st_mode)) return false;
  KELVANE_CHECK(WriteAll(fd.Get(), bytes, shown));
  if (const int err = fd.Close()) return Fail(ErrnoError("close", shown, err));
  return true;
}

// Replaces the regular file at `path` (or creates it) by a new file beside it, renamed over
// it once it is complete. The new file keeps an existing file's mode and owner.
Result<void> ReplaceWhole(const std::string& path, std::string_view bytes, mode_t mode,
                          std::string_view shown) {
  const std::string target = ResolveWriteTarget(path);
  struct stat old {};
  const bool replaces = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A hidden file beside the target, made exclusively so that no existing file is ever reused.
  std::string pending = paths::Join({paths::Dir(target), "." + paths::Base(target) + ".tmp-*"});
  auto fd = CreateUniqueFile(pending, O_WRONLY, replaces ? kPrivateMode : mode);
  if (!fd) return Fail(ErrnoError("open", shown, ErrnoOf(fd.error())));
  PendingFile file(std::move(pending), *std::move(fd));
  if (replaces) KELVANE_CHECK(file.TakeAttributesOf(old, shown));
  KELVANE_CHECK(WriteAll(file.Fd(), bytes, shown));
  KELVANE_CHECK(file.SyncAndClose(shown));
  if (::rename(file.Path().c_str(), target.c_str()) != 0) {
    return Fail(ErrnoError("rename", shown, errno));
  }
  file.Keep();
  // Makes the rename itself durable.
  SyncDirectory(paths::Dir(target));
  return {};
}

}  // namespace

Result<void> WriteFileAtomic(std::string_view path, std::string_view bytes, mode_t mode) {
  const std::string target(path);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && IsWrittenThrough(existing.st_mode)) {
    KELVANE_TRY(const bool written, WriteThrough(target, bytes, path));
    if (written) return {};
  }
  return ReplaceWhole(target, bytes, mode, path);
}

Result<void> WriteAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace kelvane::base
