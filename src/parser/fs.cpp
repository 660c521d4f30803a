/*
 * Wraps POSIX file calls so that failures come back as Error values naming the operation and the
 * path. A tree walk takes the root's status, visits the root, then recurses through sorted
 * directory listings, taking each entry's status before the visitor sees it. The visitor and the
 * error handler steer the walk through their results: a failure from either ends it, success lets
 * it go on.
 */
#include "parser/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/read_file.hpp"

namespace kelvane::parser {

namespace {

// At most one flag is true; a FIFO, socket or device leaves all three false.
FileStatus FromMode(mode_t mode) { return FileStatus{S_ISDIR(mode), S_ISREG(mode), S_ISLNK(mode)}; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Avoids a doubled separator: "/" and "etc" give "/etc", while "infra" and "main.tf" give
// "infra/main.tf".
std::string JoinName(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The listing is complete and its handle closed before the first visit, so deep recursion holds no
// directories open.
Result<void> WalkDir(const WalkEntry& dir, const WalkVisitor& visit,
                     const WalkErrorHandler& on_error) {
  auto names = ReadDirNames(dir.path);
  if (!names) return on_error(dir.path, names.error());
  for (const std::string& name : *names) {
    WalkEntry entry{JoinName(dir.path, name), name, dir.depth + 1, {}};
    auto status = Lstat(entry.path);
    if (!status) {
      KELVANE_CHECK(on_error(entry.path, status.error()));
      // The handler accepted the error, so only this entry is skipped, for example one deleted
      // after the listing was read.
      continue;
    }
    entry.status = *status;
    KELVANE_CHECK(visit(entry));
    // Lstat reports a link to a directory as a link, not a directory, so the walk can't loop
    // through links.
    if (entry.status.is_dir) KELVANE_CHECK(WalkDir(entry, visit, on_error));
  }
  return {};
}

}  // namespace

const Error& ErrNotExist() {
  static const Error error("file does not exist");
  return error;
}

const Error& ErrInvalid() {
  static const Error error("invalid argument");
  return error;
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  Error error = base::ErrnoError(op, path, errnum);
  if (errnum == ENOENT) return Error::Wrapping(error.What(), ErrNotExist());
  return error;
}

Result<FileStatus> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(OsError("stat", path, errno));
  return FromMode(st.st_mode);
}

Result<FileStatus> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(OsError("lstat", path, errno));
  return FromMode(st.st_mode);
}

Result<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, which is why it must be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return Fail(OsError("realpath", path, errno));
  return std::string(resolved.get());
}

bool IsInsideDirectory(std::string_view dir, std::string_view path) {
  if (dir == "/") return path.starts_with('/');
  // The separator test keeps "/a/bc" out of "/a/b". The index is in range because a path that
  // starts with dir but differs from it is longer.
  return path == dir || (path.starts_with(dir) && path[dir.size()] == '/');
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return Fail(OsError("open", dir, errno));
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(OsError("readdirent", dir, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> ReadFile(const std::string& path) {
  return base::ReadRegularFile(path, &OsError);
}

Result<void> WalkTree(const std::string& root, bool follow_root, const WalkVisitor& visit,
                      const WalkErrorHandler& on_error) {
  auto status = follow_root ? Stat(root) : Lstat(root);
  if (!status) return on_error(root, status.error());
  size_t slash = root.find_last_of('/');
  // The name is what follows the last slash: "src/infra" gives "infra", and a root without a slash
  // is its own name.
  WalkEntry entry{root, slash == std::string::npos ? root : root.substr(slash + 1), 0, *status};
  KELVANE_CHECK(visit(entry));
  if (entry.status.is_dir) return WalkDir(entry, visit, on_error);
  return {};
}

}  // namespace kelvane::parser
