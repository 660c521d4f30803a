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
#include <vector>

#include "base/error.hpp"

namespace kelvane::base {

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

// Removes `path` and everything below it, like std::filesystem::remove_all (symbolic links are
// removed, never followed; a missing `path` is no failure), but removes the entries of a large
// directory in parallel, and never descends into a directory on another mount than `path`
// (see FindMountBelow): such a directory fails the removal with "remove DIR: another file
// system is mounted there", and what it holds stays. Every entry is tried; the first failure in
// directory order is returned, as an ErrnoError of the call that failed.
Result<void> RemoveTree(const std::filesystem::path& path);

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
