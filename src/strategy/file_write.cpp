#include "strategy/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>

#include "base/paths.hpp"
#include "parser/fs.hpp"

namespace kelvane::strategy {
namespace {

using parser::OsError;

// Owns a descriptor and, until Keep(), the file it was created as.
class NewFile {
 public:
  NewFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  const std::string& Path() const { return path_; }

  Result<void> WriteAll(std::string_view bytes, const std::string& shown_path) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(OsError("write", shown_path, errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> SyncAndClose(const std::string& shown_path) {
    if (::fsync(fd_) != 0) return Fail(OsError("sync", shown_path, errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(OsError("close", shown_path, errno));
    return {};
  }

  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_;
  bool kept_ = false;
};

// A fresh file beside `target`, created exclusively so that an existing file is never reused.
Result<std::unique_ptr<NewFile>> CreateSibling(const std::string& target, mode_t mode) {
  static std::mt19937_64 random{std::random_device{}()};
  std::string dir = base::paths::Dir(target);
  std::string base = base::paths::Base(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        base::paths::Join({dir, "." + base + ".tmp-" + std::to_string(random() % 1000000000)});
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<NewFile>(std::move(candidate), fd);
    if (errno != EEXIST) return Fail(OsError("open", target, errno));
  }
  return Fail(OsError("open", target, EEXIST));
}

// The file a write to `path` should replace: the target of a symbolic link, else `path`.
std::string ResolveWriteTarget(const std::string& path) {
  auto status = parser::Lstat(path);
  if (!status || !status->is_symlink) return path;
  auto real = parser::RealPath(path);
  return real ? *real : path;
}

}  // namespace

Result<void> MkdirAll(const std::string& dir, mode_t mode) {
  if (auto status = parser::Stat(dir); status) {
    if (status->is_dir) return {};
    return Fail(OsError("mkdir", dir, ENOTDIR));
  }
  std::string parent = base::paths::Dir(dir);
  if (parent != dir) KELVANE_CHECK(MkdirAll(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Created meanwhile, or a trailing "." / ".." element: fine when a directory is there now.
    if (auto status = parser::Stat(dir); status && status->is_dir) return {};
    return Fail(OsError("mkdir", dir, err));
  }
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string target = ResolveWriteTarget(path);
  KELVANE_TRY(auto file, CreateSibling(target, mode));
  KELVANE_CHECK(file->WriteAll(bytes, path));
  KELVANE_CHECK(file->SyncAndClose(path));
  if (::rename(file->Path().c_str(), target.c_str()) != 0) {
    return Fail(OsError("rename", path, errno));
  }
  file->Keep();
  return {};
}

}  // namespace kelvane::strategy
