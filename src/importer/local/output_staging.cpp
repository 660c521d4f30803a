#include "importer/local/output_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/output_file.hpp"
#include "importer/local/output_files.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

// A hidden name beside `out`: ".OUT.kelvane-KIND".
fs::path Beside(const fs::path& out, std::string_view kind) {
  return out.parent_path() / fmt::format(".{}.kelvane-{}", out.filename().string(), kind);
}

// Takes the output directory's lock; a lock another run holds is named with that run, and a
// lock that cannot be taken says why.
Result<base::LockFile> Lock(const fs::path& out) {
  const fs::path lock_path = Beside(out, "lock");
  auto lock = base::LockFile::Acquire(lock_path);
  if (lock) return lock;
  const int err = base::ErrnoOf(lock.error());
  if (err == EWOULDBLOCK) {
    return Fail("another import into {} is running (it holds the lock {})", out.string(),
                lock_path.string());
  }
  if (err == EACCES || err == EPERM || err == EROFS) {
    return FailWrap(lock.error(),
                    "failed to lock the local import directory {}: its lock file is made beside "
                    "it, and the directory {} cannot be written",
                    out.string(), out.parent_path().string());
  }
  return FailWrap(lock.error(), "failed to lock the local import directory {}", out.string());
}

bool NoAtomicExchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Removes `path`; a failure is only warned of, as "Failed to remove <what>".
void RemoveLeftover(const fs::path& path, std::string_view what) {
  if (auto removed = base::RemoveTree(path); !removed) {
    lib::GetLogger().Warn(fmt::format("Failed to remove {}", what),
                          {{"path", path.string()}, lib::ErrorAttr(removed.error())});
  }
}

// The directories ".OUT.kelvane-KIND-XXXXXX" beside `out`, in byte order of their names.
std::vector<fs::path> LeftoversBeside(const fs::path& out, std::string_view kind) {
  const std::string prefix = fmt::format(".{}.kelvane-{}-", out.filename().string(), kind);
  std::vector<fs::path> found;
  auto names = base::ReadDirNames(out.parent_path().native());
  if (!names) return found;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
      continue;
    }
    fs::path path = out.parent_path() / name;
    if (auto status = base::Lstat(path.native()); status && status->is_dir) {
      found.push_back(std::move(path));
    }
  }
  return found;
}

// Removes the staging directories that runs killed before they could clean up left beside
// `out`. Called with the lock held: no other run is using one.
void RemoveStaleStagingDirectories(const fs::path& out) {
  for (const fs::path& path : LeftoversBeside(out, "staging")) {
    lib::GetLogger().Info("Removing the staging directory of an earlier, interrupted import",
                          {{"path", path.string()}});
    RemoveLeftover(path, "the staging directory of an earlier import");
  }
}

Result<void> WriteOutputMarker(const fs::path& dir) {
  KELVANE_TRY(base::OutputFile file, base::OutputFile::Create(dir / kOutputMarkerName));
  KELVANE_CHECK(file.Write(kOutputMarkerText));
  return file.Close();
}

bool IsEmptyDirectory(const fs::path& dir) {
  auto names = base::ReadDirNames(dir.native());
  return names && names->empty();
}

// Finishes the swap of a run that was stopped between moving the previous output aside
// (".OUT.kelvane-previous-*") and moving its new output in, on a file system without an
// atomic exchange; called with the lock held. With the output directory missing, the new
// output is kept when it is whole (its staging directory carries the output marker, written
// last) and the previous one removed; otherwise the previous output is put back. With the
// output directory in place (the run was stopped while removing the previous output), what is
// left of the previous output is removed. True when the output directory was put in place here.
Result<bool> HealInterruptedSwap(const fs::path& out) {
  const std::vector<fs::path> previous = LeftoversBeside(out, "previous");
  if (previous.empty()) return false;
  const lib::Logger log = lib::GetLogger();
  const auto remove_previous = [&](const fs::path& path) -> Result<void> {
    if (auto removed = base::RemoveTree(path); !removed) {
      return FailWrap(removed.error(), "failed to remove the previous output {} of {}",
                      path.string(), out.string());
    }
    return {};
  };
  if (base::Lstat(out.native())) {
    // Only after a swap of this import's own outputs; anything else is left alone.
    if (!CarriesOutputMarker(out)) return false;
    for (const fs::path& path : previous) {
      log.Info("Removing the output an interrupted import set aside",
               {{"path", out.string()}, {"previous", path.string()}});
      KELVANE_CHECK(remove_previous(path));
    }
    return false;
  }
  if (previous.size() > 1) {
    std::string names;
    for (const fs::path& path : previous) names += (names.empty() ? "" : ", ") + path.string();
    return Fail(
        "the local import directory {} is missing and several earlier outputs are set aside "
        "beside it ({}): move the one to keep back to {} and remove the others",
        out.string(), names, out.string());
  }
  std::vector<fs::path> whole;
  for (const fs::path& path : LeftoversBeside(out, "staging")) {
    if (CarriesOutputMarker(path)) whole.push_back(path);
  }
  const fs::path& set_aside = previous.front();
  if (whole.size() == 1 && (CarriesOutputMarker(set_aside) || IsEmptyDirectory(set_aside))) {
    if (::rename(whole.front().c_str(), out.c_str()) != 0) {
      return Fail(base::ErrnoError("rename", whole.front().native(), errno));
    }
    log.Info("Kept the whole new output of an interrupted import",
             {{"path", out.string()}, {"previous", set_aside.string()}});
    KELVANE_CHECK(remove_previous(set_aside));
    return true;
  }
  if (::rename(set_aside.c_str(), out.c_str()) != 0) {
    return Fail(base::ErrnoError("rename", set_aside.native(), errno));
  }
  log.Info("Put back the output an interrupted import set aside",
           {{"path", out.string()}, {"previous", set_aside.string()}});
  return true;
}

}  // namespace

Result<std::unique_ptr<OutputStaging>> OutputStaging::Begin(const fs::path& out,
                                                            bool keep_existing) {
  KELVANE_TRY(base::LockFile lock, Lock(out));
  std::unique_ptr<OutputStaging> staging(new OutputStaging(out, std::move(lock)));
  KELVANE_TRY(staging->healed_, HealInterruptedSwap(out));
  RemoveStaleStagingDirectories(out);
  KELVANE_TRY(staging->staging_, base::CreateUniqueDirectory(Beside(out, "staging")));
  if (keep_existing && base::Stat(out.native())) {
    if (const std::error_code ec = base::CopyTree(out, staging->staging_)) {
      return Fail(base::ErrnoError("copy", out.native(), ec.value()));
    }
    // The marker goes in last, when the new output is whole.
    if (::unlink((staging->staging_ / kOutputMarkerName).c_str()) != 0 && errno != ENOENT) {
      return Fail(
          base::ErrnoError("remove", (staging->staging_ / kOutputMarkerName).native(), errno));
    }
  }
  return staging;
}

OutputStaging::~OutputStaging() {
  // The lock is released after this, when lock_ goes.
  if (!committed_ && !staging_.empty()) (void)base::RemoveTree(staging_);
}

Result<void> OutputStaging::Commit() {
  if (committed_) return {};
  // Written last: it tells a whole output from one a run was still writing.
  KELVANE_CHECK(WriteOutputMarker(staging_));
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
