/*
 * Stores a JSON value at a path the caller chooses. The path check and the serialization both come
 * before the write, so a refused path or an unserializable value fails without touching the disk.
 */
#include "utils/metadata.hpp"

#include "base/atomic_file.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"

namespace kelvane::utils {

constexpr mode_t kMetadataFileMode = 0644;

Result<void> SaveMetadataJSON(const Context&, std::string_view path,
                              const nlohmann::json& metadata) {
  std::string target(path);
  if (!base::paths::IsAbs(path)) {
    // Only relative paths are cleaned; "a/../../x" becomes "../x" and is refused, while "out/../x"
    // becomes "x" and is written there.
    target = base::paths::Clean(path);
    // Stricter than base::paths::LeadsOut: a name such as "..meta.json" is refused as well.
    if (target.starts_with("..")) {
      return Fail("invalid file path: relative path {} cannot traverse up from current directory",
                  base::Quote(path));
    }
  }
  auto bytes = base::WriteJsonIndent(metadata, "", "  ");
  if (!bytes) return FailWrap(bytes.error(), "failed to marshal metadata to JSON");
  if (auto written = base::WriteFileAtomic(target, *bytes, kMetadataFileMode); !written) {
    return FailWrap(written.error(), "failed to write metadata to file {}", path);
  }
  return {};
}

}  // namespace kelvane::utils
