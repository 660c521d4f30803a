#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::utils {

// Writes `metadata` (a JSON object) to `path` as JSON indented by two spaces with sorted keys and
// no final line break, mode 0644. A relative path that cleans to something starting with ".." is
// refused. The bytes go to a temporary file beside the target that is then renamed over it, so a
// failure never leaves a half-written file (base::WriteFileAtomic; a symbolic link at `path` is
// followed). The directory must exist.
Result<void> SaveMetadataJSON(const Context& ctx, std::string_view path,
                              const nlohmann::json& metadata);

}  // namespace kelvane::utils
