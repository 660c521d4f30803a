#include "base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/context.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::base {

Result<int> OpenRegularFile(std::string_view path) {
  const std::string name(path);
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return Fail(ErrnoError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail("read {}: not a regular file", path);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(ErrnoError("fcntl", path, errno));
  }
  return fd.Release();
}

Result<std::string> ReadRegularFile(std::string_view path) {
  KELVANE_TRY(const int fd, OpenRegularFile(path));
  auto content = ReadRest(fd, path);
  ::close(fd);
  return content;
}

Result<void> ReadChunks(int fd, std::string_view path, const ChunkSink& sink) {
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", path, errno));
    }
    if (n == 0) return {};
    KELVANE_CHECK(sink(std::string_view(buffer, static_cast<size_t>(n))));
    // A large file takes long to read: the first interrupt ends the reading.
    KELVANE_CHECK(ProcessInterrupted());
  }
}

Result<std::string> ReadRest(int fd, std::string_view path) {
  std::string content;
  // A file too large for memory fails here, naming it, rather than ending the run with a bare
  // "out of memory".
  try {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      content.reserve(static_cast<size_t>(st.st_size));
    }
    KELVANE_CHECK(ReadChunks(fd, path, [&content](std::string_view chunk) -> Result<void> {
      content.append(chunk);
      return {};
    }));
  } catch (const std::bad_alloc&) {
    return Fail(ErrnoError("read", path, ENOMEM));
  } catch (const std::length_error&) {
    return Fail(ErrnoError("read", path, ENOMEM));
  }
  return content;
}

}  // namespace kelvane::base
