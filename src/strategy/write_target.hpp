#pragma once

// Where a strategy file may be written: never through a symbolic link, so that a source
// directory cannot make the program overwrite a file somewhere else.

#include <string_view>

#include "base/error.hpp"

namespace kelvane::strategy {

// Refuses `path` when it is a symbolic link, and, when `source_dir` is given (the default
// path under a source directory), when an element between the source directory and the file
// (such as ".varnex") is a link that leads out of the source directory. The error names it.
Result<void> CheckStrategyWriteTarget(std::string_view source_dir, std::string_view path);

}  // namespace kelvane::strategy
