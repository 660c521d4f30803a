#pragma once

// Reading input files that may be anything the user's directory holds: a FIFO, a socket or a
// device is refused instead of waited on, and a directory is refused instead of being read as
// an empty file.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::base {

// Builds the error of a failed system call on a path (ErrnoError, or a caller's variant that
// also marks absence).
using ErrnoErrorMaker = Error (*)(std::string_view op, std::string_view path, int errnum);

// Opens `path` (links followed) for reading when it is a regular file, and returns the
// descriptor, in blocking mode; the caller closes it. It never blocks on a FIFO without a
// writer. A directory fails as reading one does ("read PATH: is a directory"); a FIFO, socket
// or device with "read PATH: not a regular file"; failed calls with `make_error`.
Result<int> OpenRegularFile(std::string_view path, ErrnoErrorMaker make_error = &ErrnoError);

// The whole content of the regular file `path`, opened as OpenRegularFile does.
Result<std::string> ReadRegularFile(std::string_view path,
                                    ErrnoErrorMaker make_error = &ErrnoError);

}  // namespace kelvane::base
