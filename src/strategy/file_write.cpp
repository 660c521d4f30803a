#include "strategy/file_write.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/paths.hpp"
#include "parser/fs.hpp"

namespace kelvane::strategy {

using parser::OsError;

Result<void> MkdirAll(const std::string& dir, mode_t mode) {
  if (auto status = parser::Stat(dir); status) {
    if (status->is_dir) return {};
    return Fail(OsError("mkdir", dir, ENOTDIR));
  }
  std::string parent = base::paths::Dir(dir);
  if (parent != dir) KELVANE_CHECK(MkdirAll(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Created meanwhile, or a trailing "." / ".." element: fine when a directory is there now.
    if (auto status = parser::Stat(dir); status && status->is_dir) return {};
    return Fail(OsError("mkdir", dir, err));
  }
  return {};
}

}  // namespace kelvane::strategy
