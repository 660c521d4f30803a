#pragma once

// Module-call metadata: the source and optional version of a module block, the classification
// of the source into one of eight module-call types, and for a local-path module the absolute
// directory it names. The classification separates local from remote modules everywhere
// downstream ("unknown" counts as remote).

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"

namespace kelvane::parser {

struct TFModuleSource {
  // The "source" value as written (surrounding white space kept).
  std::string Source;
  // Absent when the block has no usable "version"; present and empty for "".
  std::optional<std::string> Version;

  // Source, or "Source@Version" when a version is present.
  std::string String() const;

  friend bool operator==(const TFModuleSource&, const TFModuleSource&) = default;
};

enum class ModuleCallType {
  kLocalPath,          // "local_path"
  kPublicTFRegistry,   // "public_tf_registry"
  kPrivateTFRegistry,  // "private_tf_registry"
  kHTTPSURL,           // "https_url"
  kGitRepository,      // "git_repository"
  kS3Bucket,           // "s3_bucket"
  kGCSBucket,          // "gcs_bucket"
  kUnknown,            // "unknown"
};

std::string_view ToString(ModuleCallType type);

// The type of a module source, by the first matching rule on the trimmed text: "git::",
// local path, public registry, private registry, http(s), ssh/git@, s3, gcs, else unknown.
ModuleCallType ClassifyModuleCall(std::string_view source);

// True when the (trimmed) source begins with "./" or "../" or "/".
bool IsLocalPath(std::string_view trimmed_source);

class ModuleCallMeta {
 public:
  ModuleCallMeta() = default;
  ModuleCallMeta(TFModuleSource source, ModuleCallType type,
                 std::optional<std::string> local_absolute_path)
      : source_(std::move(source)),
        type_(type),
        local_absolute_path_(std::move(local_absolute_path)) {}

  const TFModuleSource& ModuleSource() const { return source_; }
  const std::string& Source() const { return source_.Source; }
  const std::optional<std::string>& Version() const { return source_.Version; }
  ModuleCallType Type() const { return type_; }

  bool IsLocalPathModule() const { return type_ == ModuleCallType::kLocalPath; }
  bool IsRemoteModule() const { return !IsLocalPathModule(); }
  // The absolute directory of a local-path module call; nullopt for every other call.
  const std::optional<std::string>& GetLocalAbsolutePath() const { return local_absolute_path_; }
  // TFModuleSource::String of the source.
  std::string String() const { return source_.String(); }

 private:
  TFModuleSource source_;
  ModuleCallType type_ = ModuleCallType::kUnknown;
  std::optional<std::string> local_absolute_path_;
};

// Classifies `source` and, for a local path, records its absolute directory: an absolute
// source is kept as written; a relative one is joined to `source_dir` (absolute) and cleaned
// lexically. No link is resolved and the directory need not exist.
Result<ModuleCallMeta> NewModuleCallMetaFromSource(TFModuleSource source,
                                                   std::string_view source_dir);

}  // namespace kelvane::parser

template <>
struct fmt::formatter<kelvane::parser::ModuleCallType> : fmt::formatter<std::string_view> {
  auto format(kelvane::parser::ModuleCallType t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kelvane::parser::ToString(t), ctx);
  }
};
