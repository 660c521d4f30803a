#pragma once

// Reading input files that may be anything the user's directory holds: a FIFO, a socket or a
// device is refused instead of waited on, and a directory is refused instead of being read as
// an empty file.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::base {

// Opens `path` (links followed) for reading when it is a regular file, and returns the
// descriptor, in blocking mode; the caller closes it. It never blocks on a FIFO without a
// writer. A directory fails as reading one does ("read PATH: is a directory"); a FIFO, socket
// or device with "read PATH: not a regular file"; failed calls with ErrnoError.
Result<int> OpenRegularFile(std::string_view path);

// The whole content of the regular file `path`, opened as OpenRegularFile does.
Result<std::string> ReadRegularFile(std::string_view path);

// Reads the open descriptor `fd` from its current position to its end, in chunks of at most
// 64 KiB, retrying interrupted reads, and gives each chunk to `sink` in order; a failure of
// `sink` stops the reading and is returned. Read failures read "read PATH: reason", `path`
// naming the file in the message only. Once the process is asked to stop (ProcessInterrupted,
// base/context.hpp) the reading stops after the chunk it has read, with that error; so does
// every read below, which goes through this one.
using ChunkSink = std::function<Result<void>(std::string_view chunk)>;
Result<void> ReadChunks(int fd, std::string_view path, const ChunkSink& sink);

// Everything from the current position of the open descriptor `fd` to its end, retrying
// interrupted reads. Failures read "read PATH: reason", `path` naming the file in the message
// only; a file that does not fit into memory gives "read PATH: cannot allocate memory".
Result<std::string> ReadRest(int fd, std::string_view path);

}  // namespace kelvane::base
