#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "base/fs.hpp"
#include "base/paths.hpp"

namespace kelvane::base {
namespace {

// A new file that is removed again unless Keep() is called; the descriptor is always closed.
class PendingFile {
 public:
  PendingFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  const std::string& Path() const { return path_; }

  Result<void> WriteAll(std::string_view bytes, std::string_view shown) {
    return base::WriteAll(fd_, bytes, shown);
  }

  Result<void> SyncAndClose(std::string_view shown) {
    KELVANE_CHECK(SyncFile(fd_, shown));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(ErrnoError("close", shown, errno));
    return {};
  }

  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_;
  bool kept_ = false;
};

// A hidden file beside `target`, created exclusively so that no existing file is ever reused.
Result<std::unique_ptr<PendingFile>> CreateBeside(const std::string& target, mode_t mode,
                                                  std::string_view shown) {
  static std::mt19937_64 random{std::random_device{}()};
  const std::string dir = paths::Dir(target);
  const std::string base = paths::Base(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        paths::Join({dir, fmt::format(".{}.tmp-{:016x}", base, static_cast<uint64_t>(random()))});
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<PendingFile>(std::move(candidate), fd);
    if (errno != EEXIST) return Fail(ErrnoError("open", shown, errno));
  }
  return Fail(ErrnoError("open", shown, EEXIST));
}

// The file a write to `path` replaces: the final target of a symbolic link, else `path`.
std::string ResolveWriteTarget(const std::string& path) {
  auto status = Lstat(path);
  if (!status || !status->is_symlink) return path;
  auto real = RealPath(path);
  return real ? *std::move(real) : path;
}

}  // namespace

Result<void> WriteFileAtomic(std::string_view path, std::string_view bytes, mode_t mode) {
  const std::string target = ResolveWriteTarget(std::string(path));
  KELVANE_TRY(auto file, CreateBeside(target, mode, path));
  KELVANE_CHECK(file->WriteAll(bytes, path));
  KELVANE_CHECK(file->SyncAndClose(path));
  if (::rename(file->Path().c_str(), target.c_str()) != 0) {
    return Fail(ErrnoError("rename", path, errno));
  }
  file->Keep();
  // Makes the rename itself durable.
  SyncDirectory(paths::Dir(target));
  return {};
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
