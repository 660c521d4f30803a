#include "parser/copied_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "lib/logger.hpp"

namespace kelvane::parser {

namespace {

// The name of what is neither a regular file, a directory nor a link.
std::string_view SpecialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

CopiedEntry Skipped(std::string reason) {
  return CopiedEntry{CopiedEntry::kSkipped, {}, std::move(reason)};
}

}  // namespace

Result<CopyRule> CopyRule::Inside(const std::vector<std::string>& roots) {
  std::vector<std::string> real_roots;
  for (const std::string& root : roots) {
    KELVANE_TRY(std::string real, base::RealPath(root));
    real_roots.push_back(std::move(real));
  }
  return CopyRule(std::move(real_roots));
}

Result<CopiedEntry> CopyRule::Classify(const std::string& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(base::ErrnoError("lstat", path, errno));
  if (S_ISREG(st.st_mode)) return CopiedEntry{CopiedEntry::kFile, path, {}};
  if (S_ISDIR(st.st_mode)) return CopiedEntry{CopiedEntry::kDirectory, path, {}};
  if (!S_ISLNK(st.st_mode)) return Skipped(std::string(SpecialKind(st.st_mode)));
  auto target = base::RealPath(path);
  if (!target) {
    const int err = base::ErrnoOf(target.error());
    if (err == ENOENT || err == ENOTDIR) return Skipped("a dangling symbolic link");
    if (err == ELOOP) return Skipped("a symbolic link loop");
    return Fail(target.error());
  }
  const bool inside = std::any_of(real_roots_.begin(), real_roots_.end(), [&](const auto& root) {
    return base::IsInsideDirectory(root, *target);
  });
  if (!inside) return Skipped("a symbolic link that leads out of the source directory");
  if (::stat(target->c_str(), &st) != 0) return Fail(base::ErrnoError("stat", *target, errno));
  if (S_ISREG(st.st_mode)) return CopiedEntry{CopiedEntry::kFile, *std::move(target), {}};
  if (S_ISDIR(st.st_mode)) return CopiedEntry{CopiedEntry::kDirectory, *std::move(target), {}};
  return Skipped("a symbolic link to " + std::string(SpecialKind(st.st_mode)));
}

Result<void> CopyRule::Walk(const Context& ctx, const std::string& dir,
                            const Visitor& visit) const {
  KELVANE_TRY(const std::string real_dir, base::RealPath(dir));
  return WalkBelow(ctx, dir, real_dir, "", visit);
}

Result<void> CopyRule::WalkBelow(const Context& ctx, const std::string& dir,
                                 const std::string& real_dir, const std::string& rel,
                                 const Visitor& visit) const {
  KELVANE_TRY(const std::vector<std::string> names, base::ReadDirNames(dir));
  for (const std::string& name : names) {
    KELVANE_CHECK(ctx.Err());
    CopiedTreeEntry entry{
        base::paths::Join({dir, name}), rel.empty() ? name : rel + "/" + name, name, {}, false};
    KELVANE_TRY(CopiedEntry classified, Classify(entry.path));
    if (classified.kind == CopiedEntry::kSkipped) {
      WarnSkipped(ctx, entry.path, classified.reason);
      continue;
    }
    entry.is_dir = classified.kind == CopiedEntry::kDirectory;
    const bool followed = classified.target != entry.path;
    const std::string real = followed ? classified.target : base::paths::Join({real_dir, name});
    // A link to the directory being walked, or to one that holds it, would be walked forever.
    if (entry.is_dir && followed && base::IsInsideDirectory(real, real_dir)) {
      WarnSkipped(ctx, entry.path, "a symbolic link loop");
      continue;
    }
    entry.target = std::move(classified.target);
    auto visited = visit(entry);
    if (!visited) {
      if (visited.error().Is(base::SkipDir())) continue;
      return visited;
    }
    if (entry.is_dir) KELVANE_CHECK(WalkBelow(ctx, entry.path, real, entry.rel, visit));
  }
  return {};
}

void WarnSkipped(const Context& ctx, const std::string& path, const std::string& reason) {
  lib::GetLogger(ctx).Warn("Skipping file that is not copied",
                           {{"file", path}, {"reason", reason}});
}

}  // namespace kelvane::parser
