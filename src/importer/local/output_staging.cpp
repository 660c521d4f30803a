#include "importer/local/output_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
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

// Takes the output directory's lock; a lock another run holds is named with that run.
Result<base::LockFile> Lock(const fs::path& out) {
  const fs::path lock_path = Beside(out, "lock");
  auto lock = base::LockFile::Acquire(lock_path);
  if (!lock && base::ErrnoOf(lock.error()) == EWOULDBLOCK) {
    return Fail("another import into {} is running (it holds the lock {})", out.string(),
                lock_path.string());
  }
  return lock;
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
  KELVANE_TRY(base::LockFile lock, Lock(out));
  std::unique_ptr<OutputStaging> staging(new OutputStaging(out, std::move(lock)));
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
  // The lock is released after this, when lock_ goes.
  if (!committed_ && !staging_.empty()) base::RemoveTree(staging_);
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
