#pragma once

// File-system access of the parser: status queries, sorted directory listings, a tree walk and
// whole-file reads, with failures as Errors in the form "op path: reason".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvane::parser {

// Sentinels the failures below wrap, so that callers can tell absence and wrong kind apart.
const Error& ErrNotExist();  // "file does not exist"
const Error& ErrInvalid();   // "invalid argument"

// "op path: reason" for an errno value; wraps ErrNotExist for ENOENT.
Error OsError(std::string_view op, std::string_view path, int errnum);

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

// True when `path` is `dir` or lies below it (both absolute and clean).
bool IsInsideDirectory(std::string_view dir, std::string_view path);

// The names in a directory in byte order, without "." and "..".
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

// The whole content of a regular file; anything else (a directory, a FIFO, a device) fails
// without being waited on (base::ReadRegularFile).
Result<std::string> ReadFile(const std::string& path);

struct WalkEntry {
  std::string path;  // the root joined with the names below it
  std::string name;  // the last element
  int depth = 0;     // 0 for the root
  FileStatus status;
};

// Visits `root` and everything below it, entries of a directory in byte order of their names,
// without following symbolic links (the root itself is followed when `follow_root`). A
// directory that cannot be read is reported to `on_error` with its path; a failure returned
// by either callback stops the walk and is returned.
using WalkVisitor = std::function<Result<void>(const WalkEntry&)>;
using WalkErrorHandler = std::function<Result<void>(const std::string& path, const Error&)>;
Result<void> WalkTree(const std::string& root, bool follow_root, const WalkVisitor& visit,
                      const WalkErrorHandler& on_error);

}  // namespace kelvane::parser
