#pragma once

// Directory creation for the strategy document (the document itself is written with
// base::WriteFileAtomic).

#include <sys/types.h>

#include <string>

#include "base/error.hpp"

namespace kelvane::strategy {

// Creates `dir` and every missing ancestor with `mode`. An existing directory is fine; an
// existing non-directory fails with "mkdir PATH: not a directory".
Result<void> MkdirAll(const std::string& dir, mode_t mode);

}  // namespace kelvane::strategy
