#include "utils/metadata.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"

namespace kelvane::utils {

namespace {

Error SystemError(std::string_view what) {
  return MakeError("{}: {}", what, base::AsciiLower(std::strerror(errno)));
}

std::string RandomSuffix() {
  static std::mt19937_64 engine{std::random_device{}()};
  return fmt::format("{:016x}", engine());
}

// Creates a new file beside `path` with `mode` (before the creation mask); returns its name.
Result<std::pair<int, std::string>> CreateTemporaryBeside(const std::string& path, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".tmp-" + RandomSuffix();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_pair(fd, name);
    if (errno != EEXIST) return Fail(SystemError("open " + name));
  }
  return Fail("cannot create a temporary file beside {}", path);
}

Result<void> WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write " + name));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view bytes) {
  KELVANE_TRY(auto created, CreateTemporaryBeside(path, 0644));
  auto [fd, temporary] = created;
  auto written = WriteAll(fd, bytes, temporary);
  if (written && ::fsync(fd) != 0) written = Fail(SystemError("sync " + temporary));
  if (::close(fd) != 0 && written) written = Fail(SystemError("close " + temporary));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = Fail(SystemError("rename " + temporary));
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

Result<void> SaveMetadataJSON(const Context&, std::string_view path,
                              const nlohmann::json& metadata) {
  std::string target(path);
  if (!base::paths::IsAbs(path)) {
    target = base::paths::Clean(path);
    if (target.starts_with("..")) {
      return Fail("invalid file path: relative path {} cannot traverse up from current directory",
                  base::Quote(path));
    }
  }
  auto bytes = base::WriteJsonIndent(metadata, "", "  ");
  if (!bytes) return FailWrap(bytes.error(), "failed to marshal metadata to JSON");
  if (auto written = ReplaceFile(target, *bytes); !written) {
    return FailWrap(written.error(), "failed to write metadata to file {}", path);
  }
  return {};
}

}  // namespace kelvane::utils
