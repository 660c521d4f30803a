#pragma once

// File-system primitives of the local import: files created with a given mode, written whole
// and closed with every failure reported; moves that survive crossing file systems; and the
// checks that keep every write inside the output directory.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"

namespace kelvane::importer::local {

// An error for the current errno: "<op> <path>: <reason>".
Error ErrnoError(std::string_view op, const std::filesystem::path& path, int err);

// A file opened for writing that is closed when it goes out of scope. Close() reports the
// close failure (which may mean that written data were lost); the destructor ignores it.
class OutputFile {
 public:
  // Creates or truncates `path` with `mode` (before the file-creation mask).
  static Result<OutputFile> Create(const std::filesystem::path& path, unsigned mode = 0666);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `data`, retrying short writes.
  Result<void> Write(std::string_view data);
  // Copies everything from the open descriptor `fd`, from its current position to its end.
  Result<void> CopyFrom(int fd);
  Result<void> Close();
  // The path the file was created at.
  const std::string& Path() const { return path_; }

 private:
  friend class OutputDirectory;
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;  // for messages only
};

// An open directory in which entries are created by name, so that writing many files into one
// directory does not resolve its whole path again for each of them. Closed when it goes out of
// scope. Names must be single path elements (see IsSingleElementName).
class OutputDirectory {
 public:
  // Opens the existing directory `path`.
  static Result<OutputDirectory> Open(const std::filesystem::path& path);

  OutputDirectory(OutputDirectory&& other) noexcept;
  OutputDirectory& operator=(OutputDirectory&& other) noexcept;
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  ~OutputDirectory();

  // The directory's path, as given to Open and joined with "/" below it.
  const std::string& Path() const { return path_; }
  // The path of the entry `name` of this directory.
  std::string PathOf(std::string_view name) const;

  // Creates the directory `name` here with mode 0755 (before the file-creation mask), or takes
  // the one that is there, and opens it. Fails like CreateDirectories. A directory made here is
  // reached through this one's handle (saving an open and a close for each of many small
  // directories), so the result must not outlive this directory.
  Result<OutputDirectory> CreateSubdirectory(std::string_view name) const;
  // Creates or truncates the file `name` here, like OutputFile::Create.
  Result<OutputFile> CreateFile(std::string_view name, unsigned mode = 0666) const;

 private:
  OutputDirectory(int fd, std::string path, std::string prefix = {})
      : fd_(fd), path_(std::move(path)), prefix_(std::move(prefix)) {}
  // The name of entry `name` relative to fd_.
  std::string Entry(std::string_view name) const;
  // fd_ is this directory's own handle, closed with it, unless the directory is reached
  // through its parent's handle (prefix_ not empty).
  void CloseOwnHandle();

  int fd_ = -1;
  std::string path_;
  std::string prefix_;  // "" or "dir/": where this directory lies below fd_
};

// Creates `dir` and its missing parents with mode 0755 (before the file-creation mask).
Result<void> CreateDirectories(const std::filesystem::path& dir);

// Removes `path` and everything below it, like std::filesystem::remove_all (symbolic links are
// removed, never followed; a missing `path` is no failure), but removes the entries of a large
// directory in parallel. Every entry is tried; the first failure in directory order is returned.
std::error_code RemoveTree(const std::filesystem::path& path);

// Moves `from` to `to`, replacing `to`. A rename across file systems falls back to copying
// (keeping the permissions) into a temporary name beside `to`, renaming that into place and
// removing `from`.
Result<void> MoveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// `relative` joined to `base` when it stays inside `base`: not empty, not absolute, and its
// lexically cleaned form neither is "." nor leads out through "..". Else an error naming it.
Result<std::filesystem::path> PathInside(const std::filesystem::path& base,
                                         std::string_view relative, std::string_view what);

// True for a name that is one path element: not empty, without "/" or a NUL byte, and neither
// "." nor "..". Such a name always stays inside the directory it is joined to.
bool IsSingleElementName(std::string_view name);

// Refuses a name that would not be one path element (see IsSingleElementName).
Result<void> CheckSingleElementName(std::string_view name, std::string_view what);

// A place that an import reads from: the local import directory must keep clear of it.
struct ReadLocation {
  std::string what;  // "source directory", "local module directory", ...
  std::filesystem::path path;
};

// Refuses `out` as the local import directory, naming both paths, when the output written
// there or the previous output removed from there could touch something else: when it is the
// file-system root; exists and is not a directory; is, contains or lies inside one of `reads`;
// or is or contains the home directory or the working directory. Paths are compared after
// resolving symbolic links, as far as they exist.
Result<void> CheckSafeOutputDirectory(const std::filesystem::path& out,
                                      const std::vector<ReadLocation>& reads);

}  // namespace kelvane::importer::local
