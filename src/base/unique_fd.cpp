/*
 * Closes each descriptor at most once: the object forgets the number before close() runs, so a
 * failed close is not retried.
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace kelvane::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int UniqueFd::Close() noexcept {
  const int fd = Release();
  if (fd < 0 || ::close(fd) == 0) return 0;
  return errno;
}

}  // namespace kelvane::base
