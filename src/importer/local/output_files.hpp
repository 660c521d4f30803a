#pragma once

// The checks that keep every write of the local import inside its output directory, and the
// output directory itself clear of everything else. The files are written with base/fs.hpp and
// base/output_file.hpp.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvane::importer::local {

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
