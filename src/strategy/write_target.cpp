/*
 * Decides from the links on disk whether a strategy file may be written at a path, first looking
 * at the file itself and then at the directories above it up to the source directory; it writes
 * nothing.
 */
#include "strategy/write_target.hpp"

#include <string>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"

namespace kelvane::strategy {

Result<void> CheckStrategyWriteTarget(std::string_view source_dir, std::string_view path) {
  const std::string file(path);
  if (auto status = base::Lstat(file); status && status->is_symlink) {
    return Fail("refusing to write the import strategy file {}: it is a symbolic link", path);
  }
  if (source_dir.empty()) return {};
  auto source = base::RealPath(std::string(source_dir));
  if (!source) return {};  // no source directory: writing fails on its own
  // Each directory from the source directory down to the file's own.
  auto rel = base::paths::Rel(std::string(source_dir), base::paths::Dir(file));
  if (!rel || *rel == ".") return {};
  std::string dir(source_dir);
  for (const std::string& element : base::Split(*rel, "/")) {
    // The path grows by one element per round, so a link is judged at its own level.
    dir = base::paths::Join({dir, element});
    auto status = base::Lstat(dir);
    if (!status || !status->is_symlink) continue;
    auto target = base::RealPath(dir);
    // A dangling link has no real path and is refused too, since where it leads cannot be
    // confirmed.
    if (!target || !base::IsInsideDirectory(*source, *target)) {
      return Fail(
          "refusing to write the import strategy file {}: {} is a symbolic link that leads out "
          "of the source directory {}",
          path, dir, source_dir);
    }
  }
  return {};
}

}  // namespace kelvane::strategy
