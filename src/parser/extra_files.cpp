#include "parser/extra_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "lib/logger.hpp"
#include "parser/scan.hpp"

namespace kelvane::parser {

Result<ExtraFile> ExtraFile::Open(std::string path) {
  KELVANE_TRY(const int fd, base::OpenRegularFile(path));
  return ExtraFile(std::move(path), fd);
}

ExtraFile::ExtraFile(ExtraFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ExtraFile& ExtraFile::operator=(ExtraFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExtraFile::~ExtraFile() { (void)Close(); }

Result<std::string> ExtraFile::ReadAll() {
  if (fd_ < 0) return Fail("read {}: file already closed", path_);
  return base::ReadRest(fd_, path_);
}

Result<void> ExtraFile::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail(base::ErrnoError("close", path_, errno));
  return {};
}

namespace {

// Whether a link below an include sub-directory may be opened: it must lead to a regular file
// inside the source directory.
Result<bool> LinkStaysInside(const Context& ctx, const std::string& source_dir,
                             const std::string& path) {
  auto target = base::RealPath(path);
  if (!target) return true;  // dangling: opening it reports the failure
  auto real_source = base::RealPath(source_dir);
  if (!real_source) return Fail(real_source.error());
  const bool inside = base::IsInsideDirectory(*real_source, *target) && *target != *real_source;
  auto status = base::Stat(*target);
  if (inside && status && status->is_regular) return true;
  lib::GetLogger(ctx).Warn(
      "Skipping symbolic link that does not lead to a file in the source directory",
      {{"file", path}, {"target", *target}});
  return false;
}

Result<void> AddSubDirFiles(const Context& ctx, const std::string& source_dir,
                            const std::string& sub_dir, ExtraFileMap& files) {
  auto visit = [&](const base::WalkEntry& entry) -> Result<void> {
    if (entry.status.is_dir) return {};
    if (entry.status.is_symlink) {
      KELVANE_TRY(bool open_it, LinkStaysInside(ctx, source_dir, entry.path));
      if (!open_it) return {};
    } else if (!entry.status.is_regular) {
      lib::GetLogger(ctx).Warn("Skipping special file in extra subdirectory",
                               {{"file", entry.path}});
      return {};
    }
    auto rel = base::paths::Rel(source_dir, entry.path);
    if (!rel) return FailWrap(rel.error(), "failed to get relative path for {}", entry.path);
    auto file = ExtraFile::Open(entry.path);
    if (!file) return FailWrap(file.error(), "failed to open file {}", entry.path);
    files.insert_or_assign(std::move(*rel), std::move(*file));
    return {};
  };
  auto on_error = [](const std::string& path, const Error& error) -> Result<void> {
    return FailWrap(error, "error walking the path {}", path);
  };
  auto walked = base::WalkTree(sub_dir, /*follow_root=*/true, visit, on_error);
  if (!walked)
    return FailWrap(walked.error(), "error walking through extra subdirectory {}", sub_dir);
  return {};
}

}  // namespace

Result<ExtraFileMap> OpenExtraFiles(const Context& ctx, const DirScanner& scanner) {
  const std::string& source_dir = scanner.source_absolute_path;
  ExtraFileMap files;
  for (const std::string& rel : scanner.include_extra_files_rel) {
    std::string path = base::paths::Join({source_dir, rel});
    auto file = ExtraFile::Open(path);
    if (!file) return FailWrap(file.error(), "failed to open extra file {}", path);
    files.insert_or_assign(rel, std::move(*file));
  }
  for (const std::string& rel : scanner.include_extra_sub_dirs_rel) {
    KELVANE_CHECK(AddSubDirFiles(ctx, source_dir, base::paths::Join({source_dir, rel}), files));
  }
  return files;
}

}  // namespace kelvane::parser
