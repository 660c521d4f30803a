#include "parser/extra_files.hpp"

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "parser/copied_tree.hpp"
#include "parser/scan.hpp"

namespace kelvane::parser {

Result<ExtraFile> ExtraFile::Open(std::string path) {
  KELVANE_TRY(const int fd, base::OpenRegularFile(path));
  return ExtraFile(std::move(path), fd);
}

Result<std::string> ExtraFile::ReadAll() {
  if (!IsOpen()) return Fail("read {}: file already closed", path_);
  return base::ReadRest(fd_.Get(), path_);
}

Result<void> ExtraFile::CopyTo(base::OutputFile& out) {
  if (!IsOpen()) return Fail("read {}: file already closed", path_);
  return out.CopyFrom(fd_.Get(), path_);
}

Result<void> ExtraFile::Close() {
  if (const int err = fd_.Close()) return Fail(base::ErrnoError("close", path_, err));
  return {};
}

namespace {

// Every file below an include sub-directory, by the rule of every copied tree (CopyRule): a
// followed link is opened at its target, and keyed by its own path.
Result<void> AddSubDirFiles(const Context& ctx, const CopyRule& rule, const std::string& source_dir,
                            const std::string& sub_dir, ExtraFileMap& files) {
  auto visit = [&](const CopiedTreeEntry& entry) -> Result<void> {
    if (entry.is_dir) return {};
    auto rel = base::paths::Rel(source_dir, entry.path);
    if (!rel) return FailWrap(rel.error(), "failed to get relative path for {}", entry.path);
    auto file = ExtraFile::Open(entry.target);
    if (!file) return FailWrap(file.error(), "failed to open file {}", entry.path);
    files.insert_or_assign(std::move(*rel), std::move(*file));
    return {};
  };
  auto walked = rule.Walk(ctx, sub_dir, visit);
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
  if (scanner.include_extra_sub_dirs_rel.empty()) return files;
  KELVANE_TRY(const CopyRule rule, CopyRule::Inside({source_dir}));
  for (const std::string& rel : scanner.include_extra_sub_dirs_rel) {
    KELVANE_CHECK(
        AddSubDirFiles(ctx, rule, source_dir, base::paths::Join({source_dir, rel}), files));
  }
  return files;
}

}  // namespace kelvane::parser
