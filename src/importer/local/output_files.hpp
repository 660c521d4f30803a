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

// Every output of the local import carries this file, with this text, so that a later import
// knows the directory for one of its own outputs: only such a directory (or an empty one) is
// replaced.
inline constexpr std::string_view kOutputMarkerName = ".kelvane-output";
inline constexpr std::string_view kOutputMarkerText =
    "This directory is the output of a kelvane local import; the next import into it replaces "
    "it whole.\n";

// True when the directory `dir` holds the marker as a regular file (not a link).
bool CarriesOutputMarker(const std::filesystem::path& dir);

// A place that an import reads or uses: the local import directory must keep clear of it.
struct ReadLocation {
  std::string what;  // "source directory", "import strategy file", ...
  std::filesystem::path path;
  // Whether the output may lie inside it: true for a file, and for a directory of which the
  // import uses only some entries (the home or the temporary directory); false for one it
  // reads as a whole (the source directory, a local module's directory).
  bool may_hold_output = false;
};

// Refuses `out` as the local import directory, naming it, when the output written there or
// the previous output removed from there could touch anything else: when it is the file-system
// root; exists and is not a directory; is or contains one of `reads`, or lies inside one that
// may not hold it; is or contains the home, the working or the temporary directory ($TMPDIR,
// else /tmp); holds other files (it is neither empty nor carries the output marker); or has
// another file system mounted inside it. `out` is resolved (base::ResolvePath); `reads` are
// resolved here. Nothing is written.
Result<void> CheckSafeOutputDirectory(const std::filesystem::path& out,
                                      const std::vector<ReadLocation>& reads);

}  // namespace kelvane::importer::local
