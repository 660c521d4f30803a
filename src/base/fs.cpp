#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include <fmt/core.h>

#include "base/output_file.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/worker_pool.hpp"

namespace kelvane::base {
namespace fs = std::filesystem;

namespace {

FileStatus FromMode(mode_t mode) { return FileStatus{S_ISDIR(mode), S_ISREG(mode), S_ISLNK(mode)}; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Calls `visit` with the name and the type (a DT_ value) of every entry of the open directory
// `handle` but "." and "..", in the order the directory gives them.
template <typename Visit>
Result<void> ForEachEntryOf(std::unique_ptr<DIR, DirCloser> handle, std::string_view dir,
                            Visit&& visit) {
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(ErrnoError("readdirent", dir, errno));
      return {};
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name, entry->d_type);
  }
}

template <typename Visit>
Result<void> ForEachDirEntry(const std::string& dir, Visit&& visit) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return Fail(ErrnoError("open", dir, errno));
  return ForEachEntryOf(std::move(handle), dir, std::forward<Visit>(visit));
}

// The same for the open directory `dir_fd`, which stays open (the listing reads a duplicate of
// it, from its start).
template <typename Visit>
Result<void> ForEachDirEntryAt(int dir_fd, std::string_view shown, Visit&& visit) {
  UniqueFd copy(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return Fail(ErrnoError("open", shown, errno));
  std::unique_ptr<DIR, DirCloser> handle(::fdopendir(copy.Get()));
  if (!handle) return Fail(ErrnoError("open", shown, errno));
  copy.Release();  // the handle closes it
  ::rewinddir(handle.get());
  return ForEachEntryOf(std::move(handle), shown, std::forward<Visit>(visit));
}

// The names in a directory in the order the directory gives them, without "." and "..".
Result<std::vector<std::string>> ReadDirNamesUnsorted(const std::string& dir) {
  std::vector<std::string> names;
  KELVANE_CHECK(ForEachDirEntry(
      dir, [&](std::string_view name, unsigned char) { names.emplace_back(name); }));
  return names;
}

std::string JoinName(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Calls `visit` on `entry`: true when the walk goes on below it, false when `visit` skipped it.
Result<bool> Visit(const WalkVisitor& visit, const WalkEntry& entry) {
  auto visited = visit(entry);
  if (visited) return true;
  if (visited.error().Is(SkipDir())) return false;
  return Fail(std::move(visited).error());
}

Result<void> WalkDir(const WalkEntry& dir, const WalkVisitor& visit,
                     const WalkErrorHandler& on_error) {
  auto names = ReadDirNames(dir.path);
  if (!names) return on_error(dir.path, names.error());
  for (const std::string& name : *names) {
    WalkEntry entry{JoinName(dir.path, name), name, dir.depth + 1, {}};
    auto status = Lstat(entry.path);
    if (!status) {
      KELVANE_CHECK(on_error(entry.path, status.error()));
      continue;
    }
    entry.status = *status;
    KELVANE_TRY(bool enter, Visit(visit, entry));
    if (enter && entry.status.is_dir) KELVANE_CHECK(WalkDir(entry, visit, on_error));
  }
  return {};
}

}  // namespace

Result<FileId> IdOf(int fd, std::string_view shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", shown, errno));
  return FileId{st.st_dev, st.st_ino};
}

Result<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoError("stat", path, errno));
  return FileId{st.st_dev, st.st_ino};
}

Result<FileStatus> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoError("stat", path, errno));
  return FromMode(st.st_mode);
}

Result<FileStatus> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(ErrnoError("lstat", path, errno));
  return FromMode(st.st_mode);
}

Result<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return Fail(ErrnoError("realpath", path, errno));
  return std::string(resolved.get());
}

Result<std::string> ResolvePath(std::string_view path) {
  // The elements still to walk, first at the front; `done` is the real path reached so far,
  // whose last `missing` elements do not exist.
  std::deque<std::string> todo;
  const auto push_front = [&todo](std::string_view text) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) parts.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  push_front(path);
  if (!path.starts_with('/')) {
    KELVANE_TRY(const std::string cwd, paths::Abs("."));
    push_front(cwd);
  }
  std::string done = "/";
  size_t missing = 0;
  int links = 0;
  const auto parent = [&done] {
    const size_t slash = done.find_last_of('/');
    done.resize(slash == 0 ? 1 : slash);
  };
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      parent();
      if (missing > 0) --missing;
      continue;
    }
    const std::string next = JoinName(done, name);
    if (missing > 0) {
      done = next;
      ++missing;
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Fail(ErrnoError("lstat", next, errno));
      done = next;
      missing = 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (++links > 40) return Fail(ErrnoError("resolve", path, ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return Fail(ErrnoError("readlink", next, errno));
    target.resize(static_cast<size_t>(n));
    push_front(target);
    if (target.starts_with('/')) done = "/";
  }
  return done;
}

bool IsInsideDirectory(std::string_view dir, std::string_view path) {
  if (dir == "/") return path.starts_with('/');
  return path == dir || (path.starts_with(dir) && path[dir.size()] == '/');
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  KELVANE_TRY(std::vector<std::string> names, ReadDirNamesUnsorted(dir));
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> WalkTree(const std::string& root, bool follow_root, const WalkVisitor& visit,
                      const WalkErrorHandler& on_error) {
  auto status = follow_root ? Stat(root) : Lstat(root);
  if (!status) return on_error(root, status.error());
  size_t slash = root.find_last_of('/');
  WalkEntry entry{root, slash == std::string::npos ? root : root.substr(slash + 1), 0, *status};
  KELVANE_TRY(bool enter, Visit(visit, entry));
  if (enter && entry.status.is_dir) return WalkDir(entry, visit, on_error);
  return {};
}

const Error& SkipDir() {
  static const Error error("skip this directory");
  return error;
}

Result<void> CreateDirectories(const fs::path& dir, mode_t mode) {
  // Most calls find the directory already there: one stat answers them.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir", dir.native(), ENOTDIR));
  }
  // Each missing element is created here, so that every one gets `mode` before the mask.
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  // A missing parent is made first; a parent that is no directory is named.
  if ((err == ENOENT || err == ENOTDIR) && dir.has_relative_path() && dir.parent_path() != dir) {
    KELVANE_CHECK(CreateDirectories(dir.parent_path(), mode));
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    err = errno;
  }
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Fail(ErrnoError("mkdir", dir.native(), err == EEXIST ? ENOTDIR : err));
}

namespace {

// A random number for a unique name; an engine of each thread's own keeps the names of
// concurrent threads and processes apart without shared state.
uint64_t RandomNumber() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

// Six random hexadecimal digits for a unique name.
std::string RandomSuffix() {
  return fmt::format("-{:06x}", static_cast<uint32_t>(RandomNumber() & 0xffffff));
}

// The sync observer of SetSyncObserverForTesting.
std::mutex sync_observer_mu;
std::function<void(std::string_view, std::string_view)> sync_observer;

void ObserveSync(std::string_view kind, std::string_view shown) {
  std::lock_guard lock(sync_observer_mu);
  if (sync_observer) sync_observer(kind, shown);
}

}  // namespace

Result<fs::path> CreateUniqueDirectory(const fs::path& stem) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = stem;
    candidate += RandomSuffix();
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) return Fail(ErrnoError("mkdir", candidate.native(), errno));
  }
  return Fail(ErrnoError("mkdir", stem.native(), EEXIST));
}

Result<UniqueFd> CreateUniqueFile(std::string& path, int access, mode_t mode) {
  const size_t star = path.rfind('*');
  const std::string prefix = path.substr(0, star);
  const std::string suffix = path.substr(star + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix + std::to_string(RandomNumber() % 10000000000ULL) + suffix;
    UniqueFd fd(::open(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.Valid()) return fd;
    if (errno != EEXIST) return Fail(ErrnoError("open", path, errno));
  }
  return Fail(ErrnoError("open", path, EEXIST));
}

Result<std::string> CreateUniqueDirectoryAt(int dir_fd, std::string_view stem,
                                            std::string_view shown) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(stem) + RandomSuffix();
    if (::mkdirat(dir_fd, candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) {
      return Fail(ErrnoError("mkdir", JoinName(std::string(shown), candidate), errno));
    }
  }
  return Fail(ErrnoError("mkdir", JoinName(std::string(shown), std::string(stem)), EEXIST));
}

Result<UniqueFd> OpenDirectoryAt(int dir_fd, const std::string& name, std::string_view shown) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return Fail(ErrnoError("open", shown, errno));
  return fd;
}

Result<UniqueFd> OpenDirectoryNoFollow(const std::string& path) {
  UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return Fail(ErrnoError("open", "/", errno));
  std::string reached;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    reached += "/" + name;
    UniqueFd next(
        ::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) {
      const int err = errno;
      struct stat st {};
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return Fail(Error::Wrapping(fmt::format("open {}: a symbolic link is in the way", reached),
                                    ErrnoError("open", reached, ELOOP)));
      }
      return Fail(ErrnoError("open", reached, err));
    }
    dir = std::move(next);
  }
  return dir;
}

Result<std::vector<std::string>> ReadDirNamesAt(int dir_fd, std::string_view shown) {
  std::vector<std::string> names;
  KELVANE_CHECK(ForEachDirEntryAt(
      dir_fd, shown, [&](std::string_view name, unsigned char) { names.emplace_back(name); }));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<DirEntryInfo>> ReadDirEntriesAt(int dir_fd, std::string_view shown) {
  std::vector<DirEntryInfo> entries;
  KELVANE_CHECK(ForEachDirEntryAt(dir_fd, shown, [&](std::string_view name, unsigned char type) {
    DirEntryInfo entry{std::string(name), type == DT_DIR};
    if (type == DT_UNKNOWN) {
      struct stat st {};
      entry.is_dir = ::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
  return entries;
}

Result<void> SyncFile(int fd, std::string_view shown) {
  ObserveSync("file", shown);
  if (::fsync(fd) != 0) return Fail(ErrnoError("sync", shown, errno));
  return {};
}

Result<void> SyncFileSystem(int fd, std::string_view shown) {
  ObserveSync("file-system", shown);
  if (::syncfs(fd) != 0) return Fail(ErrnoError("sync", shown, errno));
  return {};
}

void SyncDirectory(int dir_fd, std::string_view shown) {
  ObserveSync("directory", shown);
  ::fsync(dir_fd);
}

void SyncDirectory(const std::string& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) SyncDirectory(fd.Get(), dir);
}

void SetSyncObserverForTesting(
    std::function<void(std::string_view kind, std::string_view shown)> observer) {
  std::lock_guard lock(sync_observer_mu);
  sync_observer = std::move(observer);
}

namespace {

// A directory with fewer entries is emptied one entry after the other, looking for a larger
// directory further down: in a generated output that is "modules", with one entry per module.
constexpr size_t kParallelRemovalEntries = 32;

// Where a directory is mounted: its file system and, where the kernel says, the mount itself,
// which tells a bind mount of a directory of the same file system apart too.
struct MountId {
  dev_t dev = 0;
  uint64_t mount = 0;
  bool has_mount = false;

  bool SameAs(const MountId& other) const {
    return dev == other.dev && (!has_mount || !other.has_mount || mount == other.mount);
  }
};

// The mount of `name` in `dir_fd` (the descriptor itself when `name` is empty; a final link
// not followed); absence fails with ErrNotExist.
Result<MountId> MountOfAt(int dir_fd, const std::string& name, std::string_view shown) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(dir_fd, name.c_str(), flags, STATX_TYPE | STATX_MNT_ID, &stx) != 0) {
    return Fail(ErrnoError("stat", shown, errno));
  }
  return MountId{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_mnt_id,
                 (stx.stx_mask & STATX_MNT_ID) != 0};
}

Result<MountId> MountOf(const std::string& path) { return MountOfAt(AT_FDCWD, path, path); }

struct DirEntry {
  std::string path;
  bool is_dir = false;
};

// The entries of `dir` in the order the directory gives them, each with whether it is a
// directory (never following a link).
Result<std::vector<DirEntry>> ReadDirEntries(const std::string& dir) {
  std::vector<DirEntry> entries;
  KELVANE_CHECK(ForEachDirEntry(dir, [&](std::string_view name, unsigned char type) {
    DirEntry entry{JoinName(dir, std::string(name)), type == DT_DIR};
    if (type == DT_UNKNOWN) {
      struct stat st {};
      entry.is_dir = ::lstat(entry.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }));
  return entries;
}

// The failure of a directory that lies on another mount than the tree it was met in.
Error OtherMountError(std::string_view op, std::string_view path) {
  return MakeError("{} {}: another file system is mounted there", op, path);
}

// Whether the directory `path` lies on `mount`; a directory gone meanwhile does.
Result<bool> OnMount(const std::string& path, const MountId& mount) {
  auto here = MountOf(path);
  if (!here) return here.error().Is(ErrNotExist()) ? Result<bool>(true) : Fail(here.error());
  return here->SameAs(mount);
}

// One entry of a directory being removed.
struct RemovalEntry {
  std::string name;
  bool is_dir = false;
};

Result<void> RemoveDirectoryAt(int parent_fd, const std::string& name, const std::string& shown,
                               const MountId& mount, bool parallel);

// Removes the entry `entry` of the open directory `dir_fd` (`shown` naming it).
Result<void> RemoveEntryAt(int dir_fd, const RemovalEntry& entry, const std::string& shown,
                           const MountId& mount, bool parallel) {
  if (!entry.is_dir) {
    if (::unlinkat(dir_fd, entry.name.c_str(), 0) == 0 || errno == ENOENT) return {};
    // Made a directory since it was listed: removed as one.
    if (errno != EISDIR) return Fail(ErrnoError("remove", shown, errno));
  }
  return RemoveDirectoryAt(dir_fd, entry.name, shown, mount, parallel);
}

// Removes what the directory `name` of `parent_fd` holds, then the directory, going down by
// descriptor; a link found in its place is removed as a link.
Result<void> RemoveDirectoryAt(int parent_fd, const std::string& name, const std::string& shown,
                               const MountId& mount, bool parallel) {
  UniqueFd dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) {
    const int err = errno;
    if (err == ENOENT) return {};
    if (err == ELOOP || err == ENOTDIR) {
      // No longer a directory (a link or a file took its place): removed as what it is now.
      if (::unlinkat(parent_fd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
      return Fail(ErrnoError("remove", shown, errno));
    }
    return Fail(ErrnoError("open", shown, err));
  }
  KELVANE_TRY(const MountId here, MountOfAt(dir.Get(), "", shown));
  if (!here.SameAs(mount)) return Fail(OtherMountError("remove", shown));
  std::vector<RemovalEntry> entries;
  KELVANE_CHECK(
      ForEachDirEntryAt(dir.Get(), shown, [&](std::string_view entry_name, unsigned char type) {
        RemovalEntry entry{std::string(entry_name), type == DT_DIR};
        if (type == DT_UNKNOWN) {
          struct stat st {};
          entry.is_dir = ::fstatat(dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
      }));
  std::vector<Result<void>> failures(entries.size());
  const auto remove = [&](size_t i, bool deeper_in_parallel) {
    failures[i] = RemoveEntryAt(dir.Get(), entries[i], JoinName(shown, entries[i].name), mount,
                                deeper_in_parallel);
  };
  if (!parallel || entries.size() < kParallelRemovalEntries) {
    for (size_t i = 0; i < entries.size(); ++i) remove(i, parallel);
  } else {
    // The workers empty their directories one entry after the other.
    WorkerPool::Shared().Run(entries.size(), [&](size_t i) { remove(i, false); });
  }
  for (Result<void>& failure : failures) {
    if (!failure) return failure;
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Fail(ErrnoError("remove", shown, errno));
  }
  return {};
}

Result<void> FindMountIn(const std::string& dir, const MountId& mount, std::string& found) {
  KELVANE_TRY(const std::vector<DirEntry> entries, ReadDirEntries(dir));
  std::vector<const DirEntry*> dirs;
  for (const DirEntry& entry : entries) {
    if (entry.is_dir) dirs.push_back(&entry);
  }
  std::sort(dirs.begin(), dirs.end(),
            [](const DirEntry* a, const DirEntry* b) { return a->path < b->path; });
  for (const DirEntry* entry : dirs) {
    KELVANE_TRY(const bool same, OnMount(entry->path, mount));
    if (!same) {
      found = entry->path;
      return {};
    }
    KELVANE_CHECK(FindMountIn(entry->path, mount, found));
    if (!found.empty()) return {};
  }
  return {};
}

// The mount points of this process's mount namespace, from /proc/self/mountinfo (its fifth
// field, the octal escapes of blanks and backslashes undone); nothing when that cannot be read.
std::optional<std::vector<std::string>> MountPoints() {
  auto text = ReadRegularFile("/proc/self/mountinfo");
  if (!text) return std::nullopt;
  std::vector<std::string> points;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      const size_t blank = line.find(' ');
      line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    line = line.substr(0, line.find(' '));
    std::string point;
    const auto octal = [&line](size_t i) { return line[i] >= '0' && line[i] <= '7'; };
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 3 < line.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
        point += static_cast<char>((line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 +
                                   (line[i + 3] - '0'));
        i += 3;
      } else {
        point += line[i];
      }
    }
    if (!point.empty()) points.push_back(std::move(point));
  }
  return points;
}

}  // namespace

Result<std::string> FindMountBelow(const std::string& dir) {
  // The kernel's list of mounts answers at once; without it every directory below is looked at.
  if (auto points = MountPoints()) {
    std::string found;
    for (const std::string& point : *points) {
      if (point != dir && IsInsideDirectory(dir, point) && (found.empty() || point < found)) {
        found = point;
      }
    }
    return found;
  }
  KELVANE_TRY(const MountId mount, MountOf(dir));
  std::string found;
  KELVANE_CHECK(FindMountIn(dir, mount, found));
  return found;
}

Result<void> RemoveTree(const fs::path& path) {
  const fs::path parent = path.parent_path();
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return RemoveTreeAt(AT_FDCWD, path.native(), path.native());
  }
  if (parent.empty()) return RemoveTreeAt(AT_FDCWD, name.native(), path.native());
  const UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    if (errno == ENOENT) return {};
    return Fail(ErrnoError("remove", path.native(), errno));
  }
  return RemoveTreeAt(dir.Get(), name.native(), path.native());
}

Result<void> RemoveTreeAt(int dir_fd, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(ErrnoError("remove", shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return Fail(ErrnoError("remove", shown, errno));
    }
    return {};
  }
  KELVANE_TRY(const MountId mount, MountOfAt(dir_fd, name, shown));
  return RemoveDirectoryAt(dir_fd, name, shown, mount, /*parallel=*/true);
}

Result<bool> IsMountPoint(const std::string& path) {
  KELVANE_TRY(const MountId here, MountOf(path));
  KELVANE_TRY(const MountId above, MountOf(JoinName(path, "..")));
  if (here.has_mount && above.has_mount) return here.mount != above.mount;
  return here.dev != above.dev;
}

Result<void> CopyFile(const fs::path& from, const fs::path& to) {
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return Fail(ErrnoError("open", from.native(), errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return Fail(ErrnoError("stat", from.native(), errno));
  KELVANE_TRY(OutputFile out, OutputFile::Create(to, st.st_mode & 07777));
  KELVANE_CHECK(out.CopyFrom(in.Get(), from.native()));
  // The mode given at creation is masked; the copy keeps the source's own.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
    return Fail(ErrnoError("chmod", to.native(), errno));
  }
  return out.Close();
}

namespace {

// One step of a copy of a tree, in the order a copy that goes through the tree one entry after
// the other takes them.
struct CopyStep {
  enum Kind { kDirectory, kFile, kLink, kFailure } kind;
  fs::path from;
  fs::path to;
  mode_t mode = 0;  // of a directory
  int err = 0;      // of a failure met while listing the source
};

// Lists the steps that copy everything below `from` into `to`, directories before what they
// hold. A failure to read the source ends the list with a kFailure step.
void ListCopySteps(const fs::path& from, const fs::path& to, std::vector<CopyStep>& steps) {
  auto names = ReadDirNamesUnsorted(from.native());
  if (!names) {
    steps.push_back({CopyStep::kFailure, from, to, 0, ErrnoOf(names.error())});
    return;
  }
  for (const std::string& name : *names) {
    fs::path source = from / name;
    fs::path target = to / name;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
      steps.push_back({CopyStep::kFailure, source, target, 0, errno});
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      steps.push_back({CopyStep::kLink, std::move(source), std::move(target)});
    } else if (S_ISREG(st.st_mode)) {
      steps.push_back({CopyStep::kFile, std::move(source), std::move(target)});
    } else if (S_ISDIR(st.st_mode)) {
      steps.push_back(
          {CopyStep::kDirectory, source, target, static_cast<mode_t>(st.st_mode & 07777)});
      ListCopySteps(source, target, steps);
      if (steps.back().kind == CopyStep::kFailure) return;
    } else {
      steps.push_back({CopyStep::kFailure, std::move(source), std::move(target), 0, EINVAL});
      return;
    }
  }
}

// Makes the link `to` with the target of the link `from`.
int CopyLink(const fs::path& from, const fs::path& to) {
  std::string target(PATH_MAX, '\0');
  while (true) {
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::error_code CopyTree(const fs::path& from, const fs::path& to) {
  std::vector<CopyStep> steps;
  ListCopySteps(from, to, steps);
  // The directories are made first, in order; the files and links then go in parallel, as far
  // as the first step that failed.
  size_t end = steps.size();
  int end_err = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const CopyStep& step = steps[i];
    if (step.kind == CopyStep::kFailure) {
      end = i;
      end_err = step.err;
      break;
    }
    if (step.kind == CopyStep::kDirectory && ::mkdir(step.to.c_str(), step.mode) != 0) {
      const int err = errno;
      struct stat st {};
      if (err == EEXIST && ::stat(step.to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      end = i;
      end_err = err;
      break;
    }
  }
  auto copied = ParallelFor(end, [&](size_t i) -> Result<void> {
    const CopyStep& step = steps[i];
    if (step.kind == CopyStep::kFile) return CopyFile(step.from, step.to);
    if (step.kind == CopyStep::kLink) {
      if (const int err = CopyLink(step.from, step.to)) {
        return Fail(ErrnoError("symlink", step.to.native(), err));
      }
    }
    return {};
  });
  if (!copied) {
    const int err = ErrnoOf(copied.error());
    return std::error_code(err != 0 ? err : EIO, std::generic_category());
  }
  if (end_err != 0) return std::error_code(end_err, std::generic_category());
  return {};
}

Result<void> MoveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV)
    return Fail(MakeError("rename {} {}: {}", from.string(), to.string(), ErrnoReason(errno)));
  // Another file system: copy beside the target, then swap it in, so that a failure never
  // leaves a half-written target. The copy has a fixed name, not a unique one
  // (CreateUniqueFile): one cut short is overwritten by the next move, never left for good.
  fs::path staging = to;
  staging += ".kelvane-move";
  if (auto copied = CopyFile(from, staging); !copied) {
    ::unlink(staging.c_str());
    return Fail(MakeError("copy {} {}: {}", from.string(), to.string(), copied.error().What()));
  }
  if (::rename(staging.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return Fail(MakeError("rename {} {}: {}", staging.string(), to.string(), ErrnoReason(err)));
  }
  std::error_code ec;
  if (!fs::remove(from, ec) && ec) return Fail(ErrnoError("remove", from.native(), ec.value()));
  return {};
}

}  // namespace kelvane::base
