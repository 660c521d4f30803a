#pragma once

// Whole-file replacement that readers never see half done: the bytes go to a new hidden file
// beside the target, which is flushed to disk and then renamed over the target in one step. A
// failed write leaves the old file intact and removes the new one. A target that is not a
// regular file (a device, a FIFO, a terminal, or a link to one) is written into instead, never
// replaced.

#include <sys/types.h>

#include <string_view>

#include "base/error.hpp"

namespace kelvane::base {

// Writes `bytes` as the whole content of the file at `path`.
//  - A regular file or nothing at `path`: the file is replaced (or created) atomically, as
//    above. A new file is created with `mode` (before the process's file-creation mask); an
//    existing file passes its mode, and where this user may give them (always as root), its
//    owner and group on to the file that replaces it. The replacement is a new file: a hard
//    link to the old one keeps the old content.
//  - A symbolic link at `path` is followed, so the link keeps pointing at the updated file; a
//    dangling link is replaced by a regular file.
//  - Anything else that exists at `path`, links followed (a character or block device, a
//    FIFO): opened and written into, as a shell's redirection does, waiting for the reader of a
//    FIFO until the process is interrupted (ProcessInterrupted); "/dev/full" fails with its
//    error, "/dev/stdout" writes to the standard output. A socket fails to open.
//  - A directory is not replaced (the rename fails).
// The parent directory must exist. Failures read "OP PATH: reason" (OP one of open, chown,
// stat, chmod, write, sync, close, rename).
Result<void> WriteFileAtomic(std::string_view path, std::string_view bytes, mode_t mode);

// Writes all of `bytes` to the open descriptor `fd`, retrying short and interrupted writes.
// Failures read "write PATH: reason", `path` naming the file in the message only.
Result<void> WriteAll(int fd, std::string_view bytes, std::string_view path);

}  // namespace kelvane::base
