#include "importer/local/output_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "base/worker_pool.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

Error CodeError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return ErrnoError(op, path, ec.value());
}

// The path with symbolic links resolved as far as it exists; the path itself when even that
// fails.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  return canonical;
}

// True when `ancestor` is `path` or one of its parent directories (both resolved).
bool IsSameOrAncestor(const fs::path& ancestor, const fs::path& path) {
  auto a = ancestor.begin();
  auto p = path.begin();
  for (; a != ancestor.end(); ++a, ++p) {
    if (a->empty()) continue;  // trailing separator
    if (p == path.end() || *a != *p) return false;
  }
  return true;
}

fs::path HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

}  // namespace

Error ErrnoError(std::string_view op, const fs::path& path, int err) {
  return base::ErrnoError(op, path.string(), err);
}

namespace {

constexpr int kCreateFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

Result<OutputFile> OutputFile::Create(const fs::path& path, unsigned mode) {
  const int fd = ::open(path.c_str(), kCreateFileFlags, mode);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  return OutputFile(fd, path.string());
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::Write(std::string_view data) { return base::WriteAll(fd_, data, path_); }

Result<void> OutputFile::CopyFrom(int fd) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path_, errno));
    }
    if (n == 0) return {};
    KELVANE_CHECK(Write(std::string_view(buffer, static_cast<size_t>(n))));
  }
}

Result<void> OutputFile::Close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return Fail(ErrnoError("close", path_, errno));
  return {};
}

Result<OutputDirectory> OutputDirectory::Open(const fs::path& path) {
  const int fd = ::open(path.c_str(), kOpenDirectoryFlags);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  return OutputDirectory(fd, path.string());
}

OutputDirectory::OutputDirectory(OutputDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      prefix_(std::move(other.prefix_)) {}

OutputDirectory& OutputDirectory::operator=(OutputDirectory&& other) noexcept {
  if (this != &other) {
    CloseOwnHandle();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    prefix_ = std::move(other.prefix_);
  }
  return *this;
}

OutputDirectory::~OutputDirectory() { CloseOwnHandle(); }

void OutputDirectory::CloseOwnHandle() {
  if (fd_ >= 0 && prefix_.empty()) ::close(fd_);
}

std::string OutputDirectory::Entry(std::string_view name) const {
  std::string entry;
  entry.reserve(prefix_.size() + name.size());
  entry += prefix_;
  entry += name;
  return entry;
}

std::string OutputDirectory::PathOf(std::string_view name) const {
  std::string path;
  path.reserve(path_.size() + 1 + name.size());
  path += path_;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<OutputDirectory> OutputDirectory::CreateSubdirectory(std::string_view name) const {
  std::string path = PathOf(name);
  const std::string element = Entry(name);
  // A new directory is the common case: try to make it first, look only when that fails. The
  // directory just made is reached as "name/..." through this handle; one that was already
  // there is opened, so that a link in its place is resolved once, here.
  if (::mkdirat(fd_, element.c_str(), 0755) == 0) {
    return OutputDirectory(fd_, std::move(path), element + "/");
  }
  const int err = errno;
  struct stat st {};
  if (err != EEXIST) return Fail(ErrnoError("mkdir", path, err));
  if (::fstatat(fd_, element.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(ErrnoError("mkdir", path, ENOTDIR));
  }
  const int fd = ::openat(fd_, element.c_str(), kOpenDirectoryFlags);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  return OutputDirectory(fd, path);
}

Result<OutputFile> OutputDirectory::CreateFile(std::string_view name, unsigned mode) const {
  std::string path = PathOf(name);
  const int fd = ::openat(fd_, Entry(name).c_str(), kCreateFileFlags, mode);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  return OutputFile(fd, std::move(path));
}

Result<void> CreateDirectories(const fs::path& dir) {
  // Most calls find the directory already there: one stat answers them.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir", dir, ENOTDIR));
  }
  // Each missing element is created here, so that every one gets 0755 before the mask.
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  int err = errno;
  if (err == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    KELVANE_CHECK(CreateDirectories(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0755) == 0) return {};
    err = errno;
  }
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Fail(ErrnoError("mkdir", dir, err == EEXIST ? ENOTDIR : err));
}

namespace {

// A directory with fewer entries is emptied one entry after the other, looking for a larger
// directory further down: in a generated output that is "modules", with one entry per module.
constexpr size_t kParallelRemovalEntries = 32;

}  // namespace

std::error_code RemoveTree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return ec;
  if (status.type() != fs::file_type::directory) {
    fs::remove(path, ec);
    return ec;
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return ec;
  std::vector<std::error_code> failures(entries.size());
  if (entries.size() < kParallelRemovalEntries) {
    for (size_t i = 0; i < entries.size(); ++i) failures[i] = RemoveTree(entries[i]);
  } else {
    base::WorkerPool::Shared().Run(entries.size(),
                                   [&](size_t i) { fs::remove_all(entries[i], failures[i]); });
  }
  for (const std::error_code& failure : failures) {
    if (failure) return failure;
  }
  fs::remove(path, ec);
  return ec;
}

namespace {

// Copies `from` to a new file `to` with the same permissions. Every failure carries the errno
// of the call that failed (a full disk reads "no space left on device", never "success").
Result<void> CopyFile(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrnoError("open", from, errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return Fail(ErrnoError("stat", from, err));
  }
  auto out = OutputFile::Create(to, st.st_mode & 07777);
  if (!out) {
    ::close(in);
    return Fail(out.error());
  }
  auto copied = out->CopyFrom(in);
  ::close(in);
  KELVANE_CHECK(copied);
  // The mode given at creation is masked; the moved file keeps its own.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return Fail(ErrnoError("chmod", to, errno));
  return out->Close();
}

}  // namespace

Result<void> MoveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV)
    return Fail(
        MakeError("rename {} {}: {}", from.string(), to.string(), base::ErrnoReason(errno)));
  // Another file system: copy beside the target, then swap it in, so that a failure never
  // leaves a half-written target.
  fs::path staging = to;
  staging += ".kelvane-move";
  if (auto copied = CopyFile(from, staging); !copied) {
    ::unlink(staging.c_str());
    return Fail(MakeError("copy {} {}: {}", from.string(), to.string(), copied.error().What()));
  }
  if (::rename(staging.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return Fail(
        MakeError("rename {} {}: {}", staging.string(), to.string(), base::ErrnoReason(err)));
  }
  std::error_code ec;
  if (!fs::remove(from, ec) && ec) return Fail(CodeError("remove", from, ec));
  return {};
}

Result<fs::path> PathInside(const fs::path& base, std::string_view relative,
                            std::string_view what) {
  const fs::path rel(relative);
  if (relative.empty() || rel.is_absolute()) {
    return Fail("{} {:?} must be a relative path inside the output directory", what, relative);
  }
  const fs::path cleaned = rel.lexically_normal();
  const std::string first = cleaned.empty() ? std::string() : cleaned.begin()->string();
  if (cleaned.empty() || cleaned == "." || cleaned == "./" || first == "..") {
    return Fail("{} {:?} leads out of the output directory", what, relative);
  }
  return base / cleaned;
}

bool IsSingleElementName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<void> CheckSingleElementName(std::string_view name, std::string_view what) {
  if (!IsSingleElementName(name)) {
    return Fail("{} {:?} cannot be used as a file name inside the output directory", what, name);
  }
  return {};
}

Result<void> CheckSafeOutputDirectory(const fs::path& out, const std::vector<ReadLocation>& reads) {
  const fs::path resolved_out = Resolved(out);
  const auto refuse = [&](std::string_view why) -> Result<void> {
    return Fail("refusing to use {} as the local import directory: {}", out.string(), why);
  };
  if (resolved_out == resolved_out.root_path()) return refuse("it is the file-system root");
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return refuse("it exists and is not a directory");
  }
  for (const ReadLocation& read : reads) {
    if (read.path.empty()) continue;
    const fs::path resolved = Resolved(read.path);
    const std::string named = fmt::format("the {} {}", read.what, read.path.string());
    if (resolved_out == resolved) return refuse("it is " + named);
    if (IsSameOrAncestor(resolved_out, resolved)) return refuse("it contains " + named);
    if (IsSameOrAncestor(resolved, resolved_out)) return refuse("it lies inside " + named);
  }
  std::error_code ec;
  const std::pair<std::string_view, fs::path> guarded[] = {
      {"home directory", HomeDirectory()},
      {"working directory", fs::current_path(ec)},
  };
  for (const auto& [what, path] : guarded) {
    if (path.empty()) continue;
    const fs::path resolved = Resolved(path);
    const std::string named = fmt::format("the {} {}", what, path.string());
    if (resolved_out == resolved) return refuse("it is " + named);
    if (IsSameOrAncestor(resolved_out, resolved)) return refuse("it contains " + named);
  }
  return {};
}

}  // namespace kelvane::importer::local
