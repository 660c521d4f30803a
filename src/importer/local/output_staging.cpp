#include "importer/local/output_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "importer/local/output_files.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

std::mutex before_swap_mu;
std::function<void()> before_swap_hook;

void RunBeforeSwapHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(before_swap_mu);
    hook = before_swap_hook;
  }
  if (hook) hook();
}

// Takes the output directory's lock, the file `name` in `parent_fd`; a lock another run holds
// is named with that run, and a lock that cannot be taken says why.
Result<base::LockFile> Lock(const fs::path& out, int parent_fd, const std::string& name) {
  const fs::path lock_path = out.parent_path() / name;
  auto lock = base::LockFile::AcquireAt(parent_fd, name, lock_path);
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

// Writes the marker `text` into the open directory `dir_fd` (replacing one there, never through
// a link); `shown` names the directory in failures.
Result<void> WriteMarkerAt(int dir_fd, std::string_view text, const fs::path& shown) {
  const std::string path = (shown / kOutputMarkerName).string();
  const base::UniqueFd fd(::openat(dir_fd, std::string(kOutputMarkerName).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.Valid()) return Fail(base::ErrnoError("open", path, errno));
  return base::WriteAll(fd.Get(), text, path);
}

// Renames `from` to `to` in `dir_fd` unless `to` exists.
int RenameNoReplace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!NoAtomicExchange(errno)) return errno;
  struct stat st {};
  if (::fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void OutputStaging::SetBeforeSwapHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(before_swap_mu);
  before_swap_hook = std::move(hook);
}

OutputStaging::OutputStaging(fs::path out, base::UniqueFd parent, base::LockFile lock)
    : out_(std::move(out)),
      out_name_(out_.filename().string()),
      parent_(std::move(parent)),
      lock_(std::move(lock)) {}

std::string OutputStaging::NameBeside(std::string_view kind) const {
  return fmt::format(".{}.kelvane-{}", out_name_, kind);
}

fs::path OutputStaging::ShownBeside(const std::string& name) const {
  return out_.parent_path() / name;
}

// The directories ".OUT.kelvane-KIND-XXXXXX" beside the output directory, in byte order of
// their names.
std::vector<std::string> OutputStaging::LeftoversBeside(std::string_view kind) const {
  const std::string prefix = NameBeside(kind) + "-";
  std::vector<std::string> found;
  auto names = base::ReadDirNamesAt(parent_.Get(), out_.parent_path().native());
  if (!names) return found;
  for (std::string& name : *names) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
      continue;
    }
    struct stat st {};
    if (::fstatat(parent_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      found.push_back(std::move(name));
    }
  }
  return found;
}

// Whether the directory `name` beside the output directory is one the import made: empty, or
// carrying a whole marker, of a finished or an unfinished output.
bool OutputStaging::IsRecognised(const std::string& name) const {
  auto dir = base::OpenDirectoryAt(parent_.Get(), name, ShownBeside(name).native());
  if (!dir) return false;
  auto names = base::ReadDirNamesAt(dir->Get(), name);
  return names && (names->empty() || ReadOutputMarker(dir->Get()).has_value());
}

bool OutputStaging::CarriesFinishedMarker(const std::string& name) const {
  auto dir = base::OpenDirectoryAt(parent_.Get(), name, ShownBeside(name).native());
  if (!dir) return false;
  const auto marker = ReadOutputMarker(dir->Get());
  return marker && marker->finished;
}

namespace {

// Removes the leftover directory `name` of `parent_fd` when the import `recognised` it; warns
// about any other and leaves it. True when it was removed.
Result<bool> RemoveRecognised(bool recognised, int parent_fd, const std::string& name,
                              const fs::path& shown) {
  if (!recognised) {
    lib::GetLogger().Warn(
        "Not removing a directory beside the local import directory that is neither empty "
        "nor marked as an output of an import",
        {{"path", shown.string()}});
    return false;
  }
  KELVANE_CHECK(base::RemoveTreeAt(parent_fd, name, shown.native()));
  return true;
}

}  // namespace

// Removes the staging directories that runs killed before they could clean up left beside the
// output directory. Called with the lock held: no other run is using one.
void OutputStaging::RemoveStaleStagingDirectories() {
  for (const std::string& name : LeftoversBeside("staging")) {
    const fs::path shown = ShownBeside(name);
    const bool recognised = IsRecognised(name);
    if (recognised) {
      lib::GetLogger().Info("Removing the staging directory of an earlier, interrupted import",
                            {{"path", shown.string()}});
    }
    if (auto removed = RemoveRecognised(recognised, parent_.Get(), name, shown); !removed) {
      lib::GetLogger().Warn("Failed to remove the staging directory of an earlier import",
                            {{"path", shown.string()}, lib::ErrorAttr(removed.error())});
    }
  }
}

// Finishes the swap of a run that was stopped between moving the previous output aside
// (".OUT.kelvane-previous-*") and moving its new output in, on a file system without an
// atomic exchange; called with the lock held. With the output directory missing, the new
// output is kept when it is whole (its staging directory carries the finished output marker,
// written last) and the previous one removed; otherwise the previous output is put back. With
// the output directory in place (the run was stopped while removing the previous output), what
// is left of the previous output is removed. True when the output directory was put in place
// here.
Result<bool> OutputStaging::HealInterruptedSwap() {
  const std::vector<std::string> previous = LeftoversBeside("previous");
  if (previous.empty()) return false;
  const lib::Logger log = lib::GetLogger();
  const auto remove_previous = [&](const std::string& name) -> Result<void> {
    const fs::path shown = ShownBeside(name);
    if (auto removed = RemoveRecognised(IsRecognised(name), parent_.Get(), name, shown); !removed) {
      return FailWrap(removed.error(), "failed to remove the previous output {} of {}",
                      shown.string(), out_.string());
    }
    return {};
  };
  struct stat st {};
  if (::fstatat(parent_.Get(), out_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only after a swap of this import's own outputs; anything else is left alone.
    if (!CarriesFinishedMarker(out_name_)) return false;
    for (const std::string& name : previous) {
      log.Info("Removing the output an interrupted import set aside",
               {{"path", out_.string()}, {"previous", ShownBeside(name).string()}});
      KELVANE_CHECK(remove_previous(name));
    }
    return false;
  }
  if (previous.size() > 1) {
    std::string names;
    for (const std::string& name : previous) {
      names += (names.empty() ? "" : ", ") + ShownBeside(name).string();
    }
    return Fail(
        "the local import directory {} is missing and several earlier outputs are set aside "
        "beside it ({}): move the one to keep back to {} and remove the others",
        out_.string(), names, out_.string());
  }
  std::vector<std::string> whole;
  for (const std::string& name : LeftoversBeside("staging")) {
    if (CarriesFinishedMarker(name)) whole.push_back(name);
  }
  const std::string& set_aside = previous.front();
  const fs::path set_aside_shown = ShownBeside(set_aside);
  if (whole.size() == 1 && IsRecognised(set_aside)) {
    if (const int err = RenameNoReplace(parent_.Get(), whole.front(), out_name_)) {
      return Fail(base::ErrnoError("rename", out_.native(), err));
    }
    base::SyncDirectory(parent_.Get(), out_.parent_path().native());
    log.Info("Kept the whole new output of an interrupted import",
             {{"path", out_.string()}, {"previous", set_aside_shown.string()}});
    KELVANE_CHECK(remove_previous(set_aside));
    return true;
  }
  if (const int err = RenameNoReplace(parent_.Get(), set_aside, out_name_)) {
    return Fail(base::ErrnoError("rename", out_.native(), err));
  }
  base::SyncDirectory(parent_.Get(), out_.parent_path().native());
  log.Info("Put back the output an interrupted import set aside",
           {{"path", out_.string()}, {"previous", set_aside_shown.string()}});
  return true;
}

Result<std::unique_ptr<OutputStaging>> OutputStaging::Begin(const fs::path& out,
                                                            bool keep_existing) {
  auto parent = base::OpenDirectoryNoFollow(out.parent_path().native());
  if (!parent) {
    return FailWrap(parent.error(),
                    "failed to open the parent directory of the local import "
                    "directory {}",
                    out.string());
  }
  const std::string lock_name = fmt::format(".{}.kelvane-lock", out.filename().string());
  KELVANE_TRY(base::LockFile lock, Lock(out, parent->Get(), lock_name));
  std::unique_ptr<OutputStaging> staging(
      new OutputStaging(out, *std::move(parent), std::move(lock)));
  KELVANE_TRY(staging->healed_, staging->HealInterruptedSwap());
  staging->RemoveStaleStagingDirectories();
  KELVANE_TRY(staging->staging_name_,
              base::CreateUniqueDirectoryAt(staging->parent_.Get(), staging->NameBeside("staging"),
                                            out.parent_path().native()));
  staging->staging_ = staging->ShownBeside(staging->staging_name_);
  KELVANE_TRY(const base::UniqueFd dir,
              base::OpenDirectoryAt(staging->parent_.Get(), staging->staging_name_,
                                    staging->staging_.native()));
  // Known for an import's own from the start, so that a next run may remove it when this one
  // is killed.
  KELVANE_CHECK(WriteMarkerAt(dir.Get(), kUnfinishedOutputMarkerText, staging->staging_));
  if (keep_existing && base::Stat(out.native())) {
    if (const std::error_code ec = base::CopyTree(out, staging->staging_)) {
      return Fail(base::ErrnoError("copy", out.native(), ec.value()));
    }
    // The copied marker of the existing output goes: this one is unfinished until Commit.
    KELVANE_CHECK(WriteMarkerAt(dir.Get(), kUnfinishedOutputMarkerText, staging->staging_));
  }
  return staging;
}

OutputStaging::~OutputStaging() {
  // The lock is released after this, when lock_ goes.
  if (!committed_ && !staging_name_.empty()) {
    (void)base::RemoveTreeAt(parent_.Get(), staging_name_, staging_.native());
  }
}

// Fails when the output directory's parent, held since Begin, is no longer what its path
// leads to: the steps wrote through that path.
Result<void> OutputStaging::CheckParentInPlace() const {
  const fs::path parent = out_.parent_path();
  auto held = base::IdOf(parent_.Get(), parent.native());
  auto now = base::IdOf(parent.native());
  if (held && now && *held == *now) return {};
  return Fail(
      "refusing to replace {}: its parent directory {} was moved or replaced during the "
      "import",
      out_.string(), parent.string());
}

// Removes the previous output, now at `name` beside the output directory; a failure is only
// warned of.
void OutputStaging::RemovePrevious(const std::string& name) {
  if (auto removed = base::RemoveTreeAt(parent_.Get(), name, ShownBeside(name).native());
      !removed) {
    lib::GetLogger().Warn("Failed to remove the previous local import directory",
                          {{"path", ShownBeside(name).string()}, lib::ErrorAttr(removed.error())});
  }
}

Result<void> OutputStaging::Swap() {
  const int parent = parent_.Get();
  const std::string parent_shown = out_.parent_path().native();
  struct stat st {};
  if (::fstatat(parent, out_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    if (const int err = RenameNoReplace(parent, staging_name_, out_name_)) {
      return Fail(base::ErrnoError("rename", out_.native(), err));
    }
    committed_ = true;
    base::SyncDirectory(parent, parent_shown);
    return {};
  }
  if (::renameat2(parent, staging_name_.c_str(), parent, out_name_.c_str(), RENAME_EXCHANGE) == 0) {
    // The staging name now holds the previous output.
    committed_ = true;
    base::SyncDirectory(parent, parent_shown);
    RemovePrevious(staging_name_);
    return {};
  }
  if (!NoAtomicExchange(errno)) return Fail(base::ErrnoError("rename", out_.native(), errno));
  // No atomic exchange here: move the previous output aside, and back when the new one cannot
  // take its place.
  KELVANE_TRY(const std::string previous,
              base::CreateUniqueDirectoryAt(parent, NameBeside("previous"), parent_shown));
  if (::renameat(parent, out_name_.c_str(), parent, previous.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(parent, previous.c_str(), AT_REMOVEDIR);
    return Fail(base::ErrnoError("rename", out_.native(), err));
  }
  if (::renameat(parent, staging_name_.c_str(), parent, out_name_.c_str()) != 0) {
    const int err = errno;
    ::renameat(parent, previous.c_str(), parent, out_name_.c_str());
    return Fail(base::ErrnoError("rename", out_.native(), err));
  }
  committed_ = true;
  base::SyncDirectory(parent, parent_shown);
  RemovePrevious(previous);
  return {};
}

Result<void> OutputStaging::Commit() {
  if (committed_) return {};
  {
    KELVANE_TRY(const base::UniqueFd dir,
                base::OpenDirectoryAt(parent_.Get(), staging_name_, out_.native()));
    KELVANE_TRY(const std::vector<std::string> entries,
                ListOutputEntries(dir.Get(), out_.native()));
    // Written last: it tells a whole output from one a run was still writing, and lists what
    // the import wrote.
    KELVANE_CHECK(WriteMarkerAt(dir.Get(), OutputMarkerText(entries), out_));
    // Every file and directory of the new output reaches the disk before the output takes the
    // place of the previous one.
    KELVANE_CHECK(base::SyncFileSystem(dir.Get(), out_.native()));
  }
  RunBeforeSwapHook();
  KELVANE_CHECK(CheckParentInPlace());
  // What the output directory holds now, under the lock, immediately before it goes.
  KELVANE_CHECK(CheckReplaceable(parent_.Get(), out_name_, out_));
  return Swap();
}

}  // namespace kelvane::importer::local
