#pragma once

// File-system access shared by every layer: status queries, sorted directory listings, a tree
// walk, directory creation, tree removal and copies that never follow links, moves that survive
// crossing file systems, and unique directories. Failures are ErrnoErrors, "op path: reason",
// wrapping ErrNotExist() where the path is missing. Whole-file reads are in base/read_file.hpp,
// files written whole in base/output_file.hpp, temporary files in base/temp_file.hpp and
// atomic replacement in base/atomic_file.hpp.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::base {

// What tells one file from every other: its device and inode. Two paths that lead to the same
// directory (through links or bind mounts) give the same FileId.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The FileId of an open descriptor, and of a path (links followed).
Result<FileId> IdOf(int fd, std::string_view shown);
Result<FileId> IdOf(const std::string& path);

struct FileStatus {
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
};

// stat(2) (following links) and lstat(2).
Result<FileStatus> Stat(const std::string& path);
Result<FileStatus> Lstat(const std::string& path);

// The real path (links resolved) of an existing path.
Result<std::string> RealPath(const std::string& path);

// The absolute path that `path` names as the kernel reads it, also where it does not exist
// (yet): taken against the working directory when relative, every symbolic link on the way
// replaced by its target (a dangling link's target too) and each ".." taken from the directory
// reached so far. Elements that do not exist are kept as written; a ".." after one removes it.
// Fails with the ErrnoError of an element that cannot be examined, and with ELOOP after 40
// links.
Result<std::string> ResolvePath(std::string_view path);

// A path below `dir` (absolute, without links: see ResolvePath) where another file system, or
// a bind mount of this one, is mounted; the first in byte order when there are several, and
// empty when there is none. Taken from the kernel's list of mounts, else found by looking at
// every directory below `dir` (links not followed).
Result<std::string> FindMountBelow(const std::string& dir);

// True when the directory `path` is a mount point: another file system, or a bind mount, is
// mounted there (a final link not followed).
Result<bool> IsMountPoint(const std::string& path);

// True when `path` is `dir` or lies below it (both absolute and clean).
bool IsInsideDirectory(std::string_view dir, std::string_view path);

// The names in a directory in byte order, without "." and "..".
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

struct WalkEntry {
  std::string path;  // the root joined with the names below it
  std::string name;  // the last element
  int depth = 0;     // 0 for the root
  FileStatus status;
};

// Visits `root` and everything below it, entries of a directory in byte order of their names,
// without following symbolic links (the root itself is followed when `follow_root`). A
// directory that cannot be read is reported to `on_error` with its path; a failure returned
// by either callback stops the walk and is returned, except SkipDir() from `visit`, which
// leaves the visited directory's entries out and goes on.
using WalkVisitor = std::function<Result<void>(const WalkEntry&)>;
using WalkErrorHandler = std::function<Result<void>(const std::string& path, const Error&)>;
Result<void> WalkTree(const std::string& root, bool follow_root, const WalkVisitor& visit,
                      const WalkErrorHandler& on_error);

// The sentinel a WalkVisitor returns (Fail(SkipDir())) to keep the walk out of a directory.
const Error& SkipDir();

// Creates `dir` and its missing parents with `mode` (before the file-creation mask). An
// existing directory is fine; a file in the way fails with "mkdir PATH: not a directory", PATH
// naming the file.
Result<void> CreateDirectories(const std::filesystem::path& dir, mode_t mode = 0755);

// Makes a new directory "STEM-XXXXXX" (six random hexadecimal digits) with mode 0755 (before
// the file-creation mask), never reusing one that exists, and returns its path.
Result<std::filesystem::path> CreateUniqueDirectory(const std::filesystem::path& stem);

// Makes a new file, never reusing one that exists, at `path`: a pattern whose last "*" is
// replaced by a random decimal number, and by another while the name is taken. The file is
// opened with `access` (O_WRONLY or O_RDWR) and close-on-exec, and made with `mode` (before the
// file-creation mask). `path` is left holding the name made, or the last one tried; a failure
// is the ErrnoError of the open, EEXIST when every name tried was taken.
Result<UniqueFd> CreateUniqueFile(std::string& path, int access, mode_t mode);

// The same inside the open directory `dir_fd`: makes "STEM-XXXXXX" there and returns its name.
// `shown` names the directory in failures.
Result<std::string> CreateUniqueDirectoryAt(int dir_fd, std::string_view stem,
                                            std::string_view shown);

// Opens the directory at the absolute path `path` one element after the other from "/", never
// following a symbolic link: a link on the way fails with "open PATH: a symbolic link is in the
// way" (ErrnoOf gives ELOOP), PATH naming the link.
Result<UniqueFd> OpenDirectoryNoFollow(const std::string& path);

// Opens the directory `name` (one element) inside the open directory `dir_fd`, never following
// a link (a link fails with ELOOP or ENOTDIR). `shown` names it in failures.
Result<UniqueFd> OpenDirectoryAt(int dir_fd, const std::string& name, std::string_view shown);

// The names in the open directory `dir_fd` in byte order, without "." and "..".
Result<std::vector<std::string>> ReadDirNamesAt(int dir_fd, std::string_view shown);

// The same, each with whether it is a directory (a link is not one).
struct DirEntryInfo {
  std::string name;
  bool is_dir = false;
};
Result<std::vector<DirEntryInfo>> ReadDirEntriesAt(int dir_fd, std::string_view shown);

// Making writes durable. Each failure reads "sync SHOWN: reason".
// Flushes the open file `fd` to disk (fsync).
Result<void> SyncFile(int fd, std::string_view shown);
// Flushes everything written to the file system that holds `fd` to disk (syncfs): every file
// and directory written there, in one call.
Result<void> SyncFileSystem(int fd, std::string_view shown);
// Makes the entries of a directory (names added, renamed or removed) durable. Some file systems
// refuse to sync a directory; what it names is on disk already then, so nothing fails.
void SyncDirectory(int dir_fd, std::string_view shown);
void SyncDirectory(const std::string& dir);
// Test seam: `observer` is told of every sync above, with "file", "file-system" or "directory"
// and the shown name, before it is made; an empty function stops that.
void SetSyncObserverForTesting(std::function<void(std::string_view kind, std::string_view shown)>);

// Removes `path` and everything below it, like std::filesystem::remove_all (symbolic links are
// removed, never followed; a missing `path` is no failure), but removes the entries of a large
// directory in parallel, and never descends into a directory on another mount than `path`
// (see FindMountBelow): such a directory fails the removal with "remove DIR: another file
// system is mounted there", and what it holds stays. Every entry is tried; the first failure in
// directory order is returned, as an ErrnoError of the call that failed. The removal goes down
// the tree by descriptor (openat, unlinkat): a directory replaced by a link meanwhile is
// removed as the link, never followed.
Result<void> RemoveTree(const std::filesystem::path& path);

// RemoveTree of the entry `name` of the open directory `dir_fd`; `shown` names it in failures.
Result<void> RemoveTreeAt(int dir_fd, const std::string& name, const std::string& shown);

// Copies the regular file `from` to `to` (created or truncated) with the same permissions.
// Every failure carries the errno of the call that failed (a full disk reads "no space left on
// device", never "success").
Result<void> CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies everything below the directory `from` into the existing directory `to`, as
// std::filesystem::copy does with recursive and copy_symlinks: directories are made with their
// source's mode (before the file-creation mask), files are copied with theirs, links are made
// anew with the same target and never followed, and anything else fails with EINVAL. The files
// are copied in parallel; the failure reported is the one a copy in directory order would meet
// first, as the errno of the call that failed.
std::error_code CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to`, replacing `to`. A rename across file systems falls back to copying
// (keeping the permissions) into a temporary name beside `to`, renaming that into place and
// removing `from`.
Result<void> MoveFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelvane::base
