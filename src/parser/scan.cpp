/*
 * Turns user-supplied paths into checked ones and lists the Terraform files of a directory.
 * ValidateScanInputs resolves the source directory first, since the entry checks are made against
 * that absolute path, then passes the three entry lists through one shared loop. Each entry ends
 * in one of three ways: accepted in cleaned relative form, skipped with a warning, or refused,
 * which stops the validation. The error kind alone carries the choice between skipping and
 * refusing, so wrapping must preserve it. ScanDirectoryForTFFiles is separate and takes the
 * directory as given.
 */
#include "parser/scan.hpp"

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "lib/logger.hpp"

namespace kelvane::parser {

namespace {

// What tells the two kinds of entries apart in checks and messages.
struct EntryKind {
  std::string_view noun;  // "file" or "subdirectory"
  // Compared with the is_dir flag from Stat; a mismatch gives an ErrInvalid failure, which
  // ValidateEntries treats as skippable.
  bool want_dir;
};

constexpr EntryKind kFileEntry{"file", false};
constexpr EntryKind kSubDirEntry{"subdirectory", true};

// Catches what the lexical check cannot see: a path that looks inside the source directory but
// passes through a link pointing elsewhere. Needs an existing `joined`, as both paths are resolved
// on disk.
Result<void> CheckStaysInside(const EntryKind& kind, std::string_view source_dir,
                              std::string_view entry, const std::string& joined) {
  // The source directory may itself be reached through a link, so it is resolved too; comparing a
  // resolved entry with an unresolved source would refuse valid entries.
  auto real_source = base::RealPath(std::string(source_dir));
  if (!real_source) return Fail(real_source.error());
  auto real_entry = base::RealPath(joined);
  if (!real_entry) return Fail(real_entry.error());
  if (!base::IsInsideDirectory(*real_source, *real_entry)) {
    return Fail("{} {} leads out of the base directory {} through a symbolic link", kind.noun,
                entry, source_dir);
  }
  return {};
}

// The order of the checks decides the outcome: lexical refusals come before any disk access, then
// absence, then links leading out, and the wrong kind last.
Result<std::string> ValidateEntry(const EntryKind& kind, std::string_view source_dir,
                                  std::string_view entry) {
  // Has to precede the join, which would otherwise place "/etc/hosts" under the source directory
  // and hide that it was absolute.
  if (entry.starts_with('/')) {
    return Fail("{} {} must be relative to the base directory {}", kind.noun, entry, source_dir);
  }
  std::string joined = base::paths::Join({source_dir, entry});
  // Joining and taking the relative path also normalises the entry: "a/./b.txt" becomes "a/b.txt",
  // "x/../y" becomes "y" even when x does not exist, and an empty entry becomes ".".
  auto relative = base::paths::Rel(source_dir, joined);
  if (!relative) return FailWrap(relative.error(), "failed to get relative path for {}", joined);
  std::string rel = std::move(*relative);
  // For example, "a/../../outside-dir" reduces to "../outside-dir" and is refused here, whether or
  // not the target exists.
  if (base::paths::LeadsOut(rel)) {
    return Fail("{} {} leads out of the base directory {}", kind.noun, entry, source_dir);
  }
  auto status = base::Stat(joined);
  if (!status) {
    // Only true absence gets this wording. An entry such as "y/z" where y is a file fails with
    // "not a directory" instead, falls to the wrap below and is refused.
    if (status.error().Is(base::ErrNotExist())) {
      return FailWrap(status.error(), "{} {} does not exist in the base directory {}", kind.noun,
                      entry, source_dir);
    }
    return FailWrap(status.error(), "cannot check {} {} in the base directory {}", kind.noun, entry,
                    source_dir);
  }
  // Runs before the kind checks so that a link leading out is refused even when its target is also
  // of the wrong kind; the other way round it would merely be skipped.
  KELVANE_CHECK(CheckStaysInside(kind, source_dir, entry, joined));
  if (kind.want_dir && !status->is_dir) {
    return FailWrap(base::ErrInvalid(),
                    "subdirectory {} is a file, expected a directory in the base "
                    "directory {}",
                    entry, source_dir);
  }
  if (!kind.want_dir && status->is_dir) {
    return FailWrap(base::ErrInvalid(),
                    "file {} is a directory, expected a file in the base directory {}", entry,
                    source_dir);
  }
  return rel;
}

// Relies on FailWrap keeping the wrapped error visible to Is. The refusals in ValidateEntry built
// with plain Fail carry neither kind and therefore end the validation.
bool IsSoftFailure(const Error& error) {
  return error.Is(base::ErrNotExist()) || error.Is(base::ErrInvalid());
}

// Checks each entry: accepted ones are appended to `accepted`, missing or wrong-kind ones are
// skipped with a warning, any other failure ends the validation.
Result<void> ValidateEntries(const Context& ctx, const EntryKind& kind,
                             const std::string& source_dir, const std::vector<std::string>& entries,
                             std::string_view accepted_message, std::string_view skipped_message,
                             std::vector<std::string>& accepted) {
  const std::string attr(kind.want_dir ? "subdirectory" : "file");
  for (const std::string& entry : entries) {
    auto rel = ValidateEntry(kind, source_dir, entry);
    if (rel) {
      // Logged before the move below, which leaves *rel without a usable value. Duplicates are not
      // filtered, so an entry given twice is appended twice.
      lib::GetLogger(ctx).Debug(accepted_message, {{attr, *rel}});
      accepted.push_back(std::move(*rel));
      continue;
    }
    if (IsSoftFailure(rel.error())) {
      lib::GetLogger(ctx).Warn(
          skipped_message,
          {{attr, entry}, {"source_directory", source_dir}, lib::ErrorAttr(rel.error())});
      continue;
    }
    return FailWrap(rel.error(), "invalid {} {} in source directory {}", kind.noun, entry,
                    source_dir);
  }
  return {};
}

}  // namespace

Result<std::string> ValidateSourceDir(std::string_view base_directory) {
  // Gathers the failing steps in one lambda so that a single wrap below adds the "invalid source
  // directory" prefix. That prefix shows the directory as it was passed, while the stat messages
  // show the absolute path.
  auto resolve = [&]() -> Result<std::string> {
    auto absolute = base::paths::Abs(base_directory);
    if (!absolute) {
      return FailWrap(absolute.error(), "failed to resolve absolute path for {}", base_directory);
    }
    std::string path = std::move(*absolute);
    auto status = base::Stat(path);
    if (!status) return FailWrap(status.error(), "failed to read directory {}", path);
    if (!status->is_dir) return Fail("path {} is not a directory", path);
    return path;
  };
  auto path = resolve();
  if (!path) return FailWrap(path.error(), "invalid source directory {}", base_directory);
  return path;
}

Result<std::string> ValidateFile(std::string_view source_dir, std::string_view entry) {
  return ValidateEntry(kFileEntry, source_dir, entry);
}

Result<std::string> ValidateSubDir(std::string_view source_dir, std::string_view entry) {
  return ValidateEntry(kSubDirEntry, source_dir, entry);
}

Result<DirScanner> ValidateScanInputs(const Context& ctx, const ScanInputs& inputs) {
  DirScanner scanner;
  KELVANE_TRY(scanner.source_absolute_path, ValidateSourceDir(inputs.base_directory));
  const std::string& source_dir = scanner.source_absolute_path;
  lib::GetLogger(ctx).Debug("Source directory that will be scanned for Terraform files",
                            {{"source_directory", source_dir}});
  // The lists are checked in the order include files, subdirectories, environment files. With
  // refusals in several lists, the error names the first one met in this order.
  KELVANE_CHECK(ValidateEntries(
      ctx, kFileEntry, source_dir, inputs.include_files, "Adding file to include list",
      "Skipping invalid file in source directory", scanner.include_extra_files_rel));
  KELVANE_CHECK(ValidateEntries(
      ctx, kSubDirEntry, source_dir, inputs.include_sub_dirs, "Adding subdirectory to include list",
      "Skipping invalid subdirectory in source directory", scanner.include_extra_sub_dirs_rel));
  KELVANE_CHECK(ValidateEntries(
      ctx, kFileEntry, source_dir, inputs.environment_files, "Adding file to environment list",
      "Skipping invalid file in source directory", scanner.environment_files_rel_paths));
  // Logs the entries as they were passed, including any that were skipped; the accepted ones are
  // in the debug messages.
  lib::GetLogger(ctx).Info("Successfully validated source directory",
                           {{"environment_files", inputs.environment_files},
                            {"include_files", inputs.include_files},
                            {"include_sub_dirs", inputs.include_sub_dirs}});
  return scanner;
}

bool IsTFFile(std::string_view name) {
  std::string ext = base::paths::Ext(name);
  // Guards the indexing below. The extension includes its dot, so ".tf" has length 3, while
  // ".json" from "main.tf.json" and an empty extension stop here.
  if (ext.size() != 3) return false;
  return ext[0] == '.' && (ext[1] == 't' || ext[1] == 'T') && (ext[2] == 'f' || ext[2] == 'F');
}

Result<std::vector<std::string>> ScanDirectoryForTFFiles(const Context& ctx,
                                                         const std::string& source_dir) {
  // Only the entries directly inside the source directory are looked at: nothing below them
  // is read, so a directory there that cannot be read (say one under .git) is no failure.
  const auto fail = [&](const std::string& path,
                        const Error& error) -> Result<std::vector<std::string>> {
    // The inner wrap names the path that failed and the outer one the directory, so a source
    // directory that cannot be opened appears in both.
    return FailWrap(Wrap(error, "error walking path {}", path), "error scanning directory {}",
                    source_dir);
  };
  // Nothing sorts the result later: the byte order promised to callers is the order in which these
  // names arrive.
  auto names = base::ReadDirNames(source_dir);
  if (!names) return fail(source_dir, names.error());
  std::vector<std::string> tf_files;
  for (const std::string& name : *names) {
    // Checked for each entry so that a cancelled context stops a long listing; its error is
    // returned without the scanning prefix.
    KELVANE_CHECK(ctx.Err());
    const std::string path = base::paths::Join({source_dir, name});
    // Lstat describes a link itself and not its target, so a link named x.tf is listed without
    // looking at what it points to.
    auto status = base::Lstat(path);
    if (!status) return fail(path, status.error());
    lib::GetLogger(ctx).Debug(
        "Found file or directory",
        {{"file_path", path}, {"file_name", name}, {"is_dir", status->is_dir}});
    if (!status->is_dir && IsTFFile(name)) tf_files.push_back(name);
  }
  return tf_files;
}

}  // namespace kelvane::parser
