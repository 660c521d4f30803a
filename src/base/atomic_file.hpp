#pragma once

// Whole-file replacement that readers never see half done: the bytes go to a new hidden file
// beside the target, which is flushed to disk and then renamed over the target in one step. A
// failed write leaves the old file intact and removes the new one.

#include <sys/types.h>

#include <string_view>

#include "base/error.hpp"

namespace kelvane::base {

// Replaces the file at `path` with `bytes`. The new file is created with `mode` (before the
// process's file-creation mask), so an existing file's mode is replaced too. A symbolic link at
// `path` is followed, so the link keeps pointing at the updated file; a dangling link is
// replaced by a regular file. The parent directory must exist. Failures read "OP PATH: reason"
// (OP one of open, write, sync, close, rename).
Result<void> WriteFileAtomic(std::string_view path, std::string_view bytes, mode_t mode);

// Writes all of `bytes` to the open descriptor `fd`, retrying short and interrupted writes.
// Failures read "write PATH: reason", `path` naming the file in the message only.
Result<void> WriteAll(int fd, std::string_view bytes, std::string_view path);

}  // namespace kelvane::base
