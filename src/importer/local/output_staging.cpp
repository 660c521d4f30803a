#include "importer/local/output_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "importer/local/output_files.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

// A hidden name beside `out`: ".OUT.kelvane-KIND".
fs::path Beside(const fs::path& out, std::string_view kind) {
  return out.parent_path() / fmt::format(".{}.kelvane-{}", out.filename().string(), kind);
}

// Makes a new directory ".OUT.kelvane-KIND-XXXXXX" beside `out` with mode 0755 (before the
// file-creation mask), never reusing one that exists.
Result<fs::path> MakeUniqueDirectoryBeside(const fs::path& out, std::string_view kind) {
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        Beside(out, fmt::format("{}-{:06x}", kind, static_cast<uint32_t>(random() & 0xffffff)));
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) return Fail(ErrnoError("mkdir", candidate, errno));
  }
  return Fail(ErrnoError("mkdir", Beside(out, kind), EEXIST));
}

// Opens and locks the lock file. A lock file removed by the run that held it, between our open
// and our lock, is not the current one: then it is opened again.
Result<int> Lock(const fs::path& out, const fs::path& lock_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(ErrnoError("open", lock_path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        return Fail("another import into {} is running (it holds the lock {})", out.string(),
                    lock_path.string());
      }
      return Fail(ErrnoError("lock", lock_path, err));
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

void RemoveLeftover(const fs::path& path) {
  if (const std::error_code ec = RemoveTree(path)) {
    lib::GetLogger().Warn("Failed to remove the previous local import directory",
                          {{"path", path.string()}, {"error", ec.message()}});
  }
}

// Removes the staging directories that runs killed before they could clean up left beside
// `out`. Called with the lock held: no other run is using one. A ".OUT.kelvane-previous-*"
// directory may hold the only copy of an earlier output and is left alone.
void RemoveStaleStagingDirectories(const fs::path& out) {
  const std::string prefix = fmt::format(".{}.kelvane-staging-", out.filename().string());
  std::error_code ec;
  for (fs::directory_iterator it(out.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos ||
        !it->is_directory(ec) || it->is_symlink(ec)) {
      continue;
    }
    lib::GetLogger().Info("Removing the staging directory of an earlier, interrupted import",
                          {{"path", it->path().string()}});
    RemoveLeftover(it->path());
  }
}

}  // namespace

Result<std::unique_ptr<OutputStaging>> OutputStaging::Begin(const fs::path& out,
                                                            bool keep_existing) {
  const fs::path lock_path = Beside(out, "lock");
  KELVANE_TRY(const int lock_fd, Lock(out, lock_path));
  std::unique_ptr<OutputStaging> staging(new OutputStaging(out, lock_fd, lock_path));
  RemoveStaleStagingDirectories(out);
  KELVANE_TRY(staging->staging_, MakeUniqueDirectoryBeside(out, "staging"));
  if (keep_existing) {
    std::error_code ec;
    fs::copy(out, staging->staging_, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
    if (ec) return Fail(ErrnoError("copy", out, ec.value()));
  }
  return staging;
}

OutputStaging::~OutputStaging() {
  if (!committed_ && !staging_.empty()) RemoveTree(staging_);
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
      return Fail(ErrnoError("rename", staging_, errno));
    }
    committed_ = true;
    return {};
  }
  if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) == 0) {
    // The staging name now holds the previous output.
    committed_ = true;
    RemoveLeftover(staging_);
    return {};
  }
  if (!NoAtomicExchange(errno)) return Fail(ErrnoError("rename", staging_, errno));
  // No atomic exchange here: move the previous output aside, and back when the new one cannot
  // take its place.
  KELVANE_TRY(const fs::path previous, MakeUniqueDirectoryBeside(out_, "previous"));
  if (::rename(out_.c_str(), previous.c_str()) != 0) {
    const int err = errno;
    ::rmdir(previous.c_str());
    return Fail(ErrnoError("rename", out_, err));
  }
  if (::rename(staging_.c_str(), out_.c_str()) != 0) {
    const int err = errno;
    ::rename(previous.c_str(), out_.c_str());
    return Fail(ErrnoError("rename", staging_, err));
  }
  committed_ = true;
  RemoveLeftover(previous);
  return {};
}

}  // namespace kelvane::importer::local
