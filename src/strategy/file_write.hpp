#pragma once

// File writing for the strategy document: missing directories are created, and the content goes
// to a new file beside the target which then replaces it in one rename, so a reader never sees
// a half-written document and a failed write leaves the old one intact.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::strategy {

// Creates `dir` and every missing ancestor with `mode`. An existing directory is fine; an
// existing non-directory fails with "mkdir PATH: not a directory".
Result<void> MkdirAll(const std::string& dir, mode_t mode);

// Replaces the file at `path` with `bytes` through base::WriteFileAtomic (a new file of `mode`
// renamed over it; a symbolic link at `path` keeps pointing at the updated file). The parent
// directory must exist.
Result<void> ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace kelvane::strategy
