#pragma once

// Validation of the source directory and of the entries named on the command line, and the
// scan for the .tf files directly inside the source directory.
//
// Entries (include files, include sub-directories, environment files) are relative to the
// source directory. An entry that is absolute, or that leads out of the source directory
// (lexically or through a symbolic link), is refused: validation fails and names it. A
// missing entry, or one of the wrong kind, is skipped with a warning.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::parser {

// The entries as the user passed them.
struct ScanInputs {
  std::string base_directory;  // may be relative; empty means the working directory
  std::vector<std::string> environment_files;
  std::vector<std::string> include_files;
  std::vector<std::string> include_sub_dirs;
};

// The validated state: the source directory and the entries that passed, as cleaned paths
// relative to the source directory ("/" separated).
struct DirScanner {
  std::string source_absolute_path;
  std::vector<std::string> environment_files_rel_paths;
  std::vector<std::string> include_extra_files_rel;
  std::vector<std::string> include_extra_sub_dirs_rel;
};

// The whole validation; fails with "invalid source directory ...", "invalid file ... in source
// directory ..." or "invalid subdirectory ... in source directory ...".
Result<DirScanner> ValidateScanInputs(const Context& ctx, const ScanInputs& inputs);

// The source directory made absolute and cleaned; it must exist and be a directory.
Result<std::string> ValidateSourceDir(std::string_view base_directory);

// An entry's path relative to the source directory. Absence fails with an error that
// Is(base::ErrNotExist()); the wrong kind with one that Is(base::ErrInvalid()); refusals with
// neither.
Result<std::string> ValidateFile(std::string_view source_dir, std::string_view entry);
Result<std::string> ValidateSubDir(std::string_view source_dir, std::string_view entry);

// The bare names of the .tf files directly inside the source directory, in byte order. Only
// the source directory itself is listed: what lies deeper is never read by the scan.
Result<std::vector<std::string>> ScanDirectoryForTFFiles(const Context& ctx,
                                                         const std::string& source_dir);

// True when the name's last extension is ".tf" in any letter case.
bool IsTFFile(std::string_view name);

}  // namespace kelvane::parser
