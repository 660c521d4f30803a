#include "importer/local/output_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "base/fs.hpp"

#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

// A hidden name beside `out`: ".OUT.kelvane-KIND".
fs::path Beside(const fs::path& out, std::string_view kind) {
  return out.parent_path() / fmt::format(".{}.kelvane-{}", out.filename().string(), kind);
}

// Opens and locks the lock file. A lock file removed by the run that held it, between our open
// and our lock, is not the current one: then it is opened again.
Result<int> Lock(const fs::path& out, const fs::path& lock_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(base::ErrnoError("open", lock_path.native(), errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        return Fail("another import into {} is running (it holds the lock {})", out.string(),
                    lock_path.string());
      }
      return Fail(base::ErrnoError("lock", lock_path.native(), err));
    }
    struct stat held {
    }, current{};
    if (::fstat(fd, &held) == 0 && ::stat(lock_path.c_str(), &current) == 0 &&
        held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
      return fd;
    }
    ::close(fd);
  }
  return Fail("failed to lock {}: the lock file keeps being replaced", lock_path.string());
}

bool NoAtomicExchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Removes `path`; a failure is only warned of, as "Failed to remove <what>".
void RemoveLeftover(const fs::path& path, std::string_view what) {
  if (const std::error_code ec = base::RemoveTree(path)) {
    lib::GetLogger().Warn(fmt::format("Failed to remove {}", what),
                          {{"path", path.string()}, {"error", ec.message()}});
  }
}

// Removes the staging directories that runs killed before they could clean up left beside
// `out`. Called with the lock held: no other run is using one. A ".OUT.kelvane-previous-*"
// directory may hold the only copy of an earlier output and is left alone.
void RemoveStaleStagingDirectories(const fs::path& out) {
  const std::string prefix = fmt::format(".{}.kelvane-staging-", out.filename().string());
  auto names = base::ReadDirNames(out.parent_path().native());
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
      continue;
    }
    const fs::path path = out.parent_path() / name;
    if (auto status = base::Lstat(path.native()); !status || !status->is_dir) continue;
    lib::GetLogger().Info("Removing the staging directory of an earlier, interrupted import",
                          {{"path", path.string()}});
    RemoveLeftover(path, "the staging directory of an earlier import");
  }
}

}  // namespace

Result<std::unique_ptr<OutputStaging>> OutputStaging::Begin(const fs::path& out,
                                                            bool keep_existing) {
  const fs::path lock_path = Beside(out, "lock");
  KELVANE_TRY(const int lock_fd, Lock(out, lock_path));
  std::unique_ptr<OutputStaging> staging(new OutputStaging(out, lock_fd, lock_path));
  RemoveStaleStagingDirectories(out);
  KELVANE_TRY(staging->staging_, base::CreateUniqueDirectory(Beside(out, "staging")));
  if (keep_existing) {
    if (const std::error_code ec = base::CopyTree(out, staging->staging_)) {
      return Fail(base::ErrnoError("copy", out.native(), ec.value()));
    }
  }
  return staging;
}

OutputStaging::~OutputStaging() {
  if (!committed_ && !staging_.empty()) base::RemoveTree(staging_);
  if (lock_fd_ >= 0) {
    // Removed while still held, so that no other run can be holding this very file.
    ::unlink(lock_path_.c_str());
    ::close(lock_fd_);
  }
}

Result<void> OutputStaging::Commit() {
  if (committed_) return {};
  struct stat st {};
  if (::lstat(out_.c_str(), &st) != 0 && errno == ENOENT) {
    if (::rename(staging_.c_str(), out_.c_str()) != 0) {
      return Fail(base::ErrnoError("rename", staging_.native(), errno));
    }
    committed_ = true;
    return {};
  }
  if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) == 0) {
    // The staging name now holds the previous output.
    committed_ = true;
    RemoveLeftover(staging_, "the previous local import directory");
    return {};
  }
  if (!NoAtomicExchange(errno)) return Fail(base::ErrnoError("rename", staging_.native(), errno));
  // No atomic exchange here: move the previous output aside, and back when the new one cannot
  // take its place.
  KELVANE_TRY(const fs::path previous, base::CreateUniqueDirectory(Beside(out_, "previous")));
  if (::rename(out_.c_str(), previous.c_str()) != 0) {
    const int err = errno;
    ::rmdir(previous.c_str());
    return Fail(base::ErrnoError("rename", out_.native(), err));
  }
  if (::rename(staging_.c_str(), out_.c_str()) != 0) {
    const int err = errno;
    ::rename(previous.c_str(), out_.c_str());
    return Fail(base::ErrnoError("rename", staging_.native(), err));
  }
  committed_ = true;
  RemoveLeftover(previous, "the previous local import directory");
  return {};
}

}  // namespace kelvane::importer::local
