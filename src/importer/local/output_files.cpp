#include "importer/local/output_files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/temp_file.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

// The path as the kernel reads it (base::ResolvePath); lexically cleaned when even that fails.
fs::path Resolved(const fs::path& path) {
  if (auto resolved = base::ResolvePath(path.native())) return *std::move(resolved);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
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

bool CarriesOutputMarker(const fs::path& dir) {
  auto status = base::Lstat((dir / kOutputMarkerName).native());
  return status && status->is_regular;
}

Result<void> CheckSafeOutputDirectory(const fs::path& out, const std::vector<ReadLocation>& reads) {
  const auto refuse = [&](std::string_view why) -> Result<void> {
    return Fail("refusing to use {} as the local import directory: {}", out.string(), why);
  };
  if (out == out.root_path()) return refuse("it is the file-system root");
  auto status = base::Stat(out.native());
  if (status && !status->is_dir) return refuse("it exists and is not a directory");

  std::vector<ReadLocation> places = reads;
  std::error_code ec;
  places.push_back({"home directory", HomeDirectory(), /*may_hold_output=*/true});
  places.push_back({"working directory", fs::current_path(ec), /*may_hold_output=*/true});
  places.push_back({"temporary directory", base::TempDirectory(), /*may_hold_output=*/true});
  for (const ReadLocation& place : places) {
    if (place.path.empty()) continue;
    const fs::path resolved = Resolved(place.path);
    const std::string named = fmt::format("the {} {}", place.what, place.path.string());
    if (out == resolved) return refuse("it is " + named);
    if (IsSameOrAncestor(out, resolved)) return refuse("it contains " + named);
    if (!place.may_hold_output && IsSameOrAncestor(resolved, out)) {
      return refuse("it lies inside " + named);
    }
  }
  if (!status) return {};

  // Replacing the directory removes what it holds: only an earlier output of this import, or
  // nothing, may go.
  auto names = base::ReadDirNames(out.native());
  if (!names) {
    return FailWrap(names.error(), "cannot check the local import directory {}", out.string());
  }
  if (!names->empty() && !CarriesOutputMarker(out)) {
    return refuse(fmt::format(
        "it holds other files (only an empty directory or the output of an earlier import, "
        "which carries the file {}, is replaced)",
        kOutputMarkerName));
  }
  auto mount = base::FindMountBelow(out.native());
  if (!mount) {
    return FailWrap(mount.error(), "cannot check the local import directory {}", out.string());
  }
  if (!mount->empty()) {
    return refuse(fmt::format("another file system is mounted inside it at {}", *mount));
  }
  return {};
}

}  // namespace kelvane::importer::local
