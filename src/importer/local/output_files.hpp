#pragma once

// The checks that keep every write of the local import inside its output directory, and the
// output directory itself clear of everything else. The files are written with base/fs.hpp and
// base/output_file.hpp.

#include <filesystem>
#include <optional>
#include <set>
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

// Every output of the local import carries this file, so that a later import knows the
// directory for one of its own outputs and what it wrote there. Its first line is fixed; every
// line after it names one entry the import wrote, relative to the output directory with "/"
// separators, a directory with a final "/", in the order a walk meets them (the entries of a
// directory in byte order of their names, each directory followed by what it holds); a
// backslash or a line break in a name is written "\\" or "\n". An existing directory is
// replaced only when it is empty, or when its marker is whole and it holds nothing the marker
// does not list (see CheckReplaceable).
inline constexpr std::string_view kOutputMarkerName = ".kelvane-output";
inline constexpr std::string_view kOutputMarkerFirstLine =
    "This directory is the output of a kelvane local import, which wrote the entries listed "
    "below; the next import into it replaces it while it holds nothing else.";
// The marker of a staging directory while the import still writes it, so that a staging
// directory left by a killed run is known for one: this one line.
inline constexpr std::string_view kUnfinishedOutputMarkerText =
    "This directory is an unfinished output of a kelvane local import.\n";

// What a marker says.
struct OutputMarker {
  bool finished = false;          // the marker of a whole output (else of an unfinished one)
  std::set<std::string> entries;  // as listed, "/"-terminated for directories
};

// The marker text that lists `entries` (as ListOutputEntries gives them).
std::string OutputMarkerText(const std::vector<std::string>& entries);

// The marker `text`, or nothing when it is not a whole marker of either kind: another first
// line (the one-line marker of earlier versions included), an entry that is empty, absolute,
// holds an empty, "." or ".." element or a broken escape, or a text that does not end with a
// line break.
std::optional<OutputMarker> ParseOutputMarker(std::string_view text);

// The marker in the open directory `dir_fd`: a regular file (not a link) of that name that
// holds a whole marker; nothing otherwise.
std::optional<OutputMarker> ReadOutputMarker(int dir_fd);

// True when the directory `dir` carries a whole marker of a finished output.
bool CarriesOutputMarker(const std::filesystem::path& dir);

// Every entry below the open directory `dir_fd` but its marker, as a marker lists them.
Result<std::vector<std::string>> ListOutputEntries(int dir_fd, std::string_view shown);

// Refuses to replace the directory `name` of the open directory `parent_fd` (the output
// directory `out`) unless it is missing, is empty, or carries a whole marker of a finished
// output and holds nothing that marker does not list: "refusing to replace OUT: it holds files
// the import did not write: A, B, C and N more; move them away or choose another directory".
// What an import wrote counts whatever its content now. Nothing is written.
Result<void> CheckReplaceable(int parent_fd, const std::string& name,
                              const std::filesystem::path& out);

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
// the previous output removed from there could touch anything else, or when it could not be
// replaced at the end: when it is the file-system root; exists and is not a directory; is or
// contains one of `reads`, or lies inside one that may not hold it; is or contains the home,
// the working or the temporary directory ($TMPDIR, else /tmp); is a mount point; has a name too
// long for the names made beside it; belongs to another user in a sticky directory of another
// user; holds what the import did not write (CheckReplaceable); or has another file system
// mounted inside it. Directories are compared by device and inode, each place by where it
// leads and every directory above that, so that no link or bind mount hides one. `out` is
// resolved (base::ResolvePath). Nothing is written.
Result<void> CheckSafeOutputDirectory(const std::filesystem::path& out,
                                      const std::vector<ReadLocation>& reads);

}  // namespace kelvane::importer::local
