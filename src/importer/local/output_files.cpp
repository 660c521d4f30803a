#include "importer/local/output_files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/fs.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

// The path with symbolic links resolved as far as it exists; the path itself when even that
// fails.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  return canonical;
}

// True when `ancestor` is `path` or one of its parent directories (both resolved).
bool IsSameOrAncestor(const fs::path& ancestor, const fs::path& path) {
  auto a = ancestor.begin();
  auto p = path.begin();
  for (; a != ancestor.end(); ++a, ++p) {
    if (a->empty()) continue;  // trailing separator
    if (p == path.end() || *a != *p) return false;
  }
  return true;
}

fs::path HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

}  // namespace

Result<fs::path> PathInside(const fs::path& base, std::string_view relative,
                            std::string_view what) {
  const fs::path rel(relative);
  if (relative.empty() || rel.is_absolute()) {
    return Fail("{} {:?} must be a relative path inside the output directory", what, relative);
  }
  const fs::path cleaned = rel.lexically_normal();
  const std::string first = cleaned.empty() ? std::string() : cleaned.begin()->string();
  if (cleaned.empty() || cleaned == "." || cleaned == "./" || first == "..") {
    return Fail("{} {:?} leads out of the output directory", what, relative);
  }
  return base / cleaned;
}

bool IsSingleElementName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<void> CheckSingleElementName(std::string_view name, std::string_view what) {
  if (!IsSingleElementName(name)) {
    return Fail("{} {:?} cannot be used as a file name inside the output directory", what, name);
  }
  return {};
}

Result<void> CheckSafeOutputDirectory(const fs::path& out, const std::vector<ReadLocation>& reads) {
  const fs::path resolved_out = Resolved(out);
  const auto refuse = [&](std::string_view why) -> Result<void> {
    return Fail("refusing to use {} as the local import directory: {}", out.string(), why);
  };
  if (resolved_out == resolved_out.root_path()) return refuse("it is the file-system root");
  if (auto status = base::Stat(out.native()); status && !status->is_dir) {
    return refuse("it exists and is not a directory");
  }
  for (const ReadLocation& read : reads) {
    if (read.path.empty()) continue;
    const fs::path resolved = Resolved(read.path);
    const std::string named = fmt::format("the {} {}", read.what, read.path.string());
    if (resolved_out == resolved) return refuse("it is " + named);
    if (IsSameOrAncestor(resolved_out, resolved)) return refuse("it contains " + named);
    if (IsSameOrAncestor(resolved, resolved_out)) return refuse("it lies inside " + named);
  }
  std::error_code ec;
  const std::pair<std::string_view, fs::path> guarded[] = {
      {"home directory", HomeDirectory()},
      {"working directory", fs::current_path(ec)},
  };
  for (const auto& [what, path] : guarded) {
    if (path.empty()) continue;
    const fs::path resolved = Resolved(path);
    const std::string named = fmt::format("the {} {}", what, path.string());
    if (resolved_out == resolved) return refuse("it is " + named);
    if (IsSameOrAncestor(resolved_out, resolved)) return refuse("it contains " + named);
  }
  return {};
}

}  // namespace kelvane::importer::local
