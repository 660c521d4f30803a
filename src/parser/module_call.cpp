/*
 * Sorts module sources into types by their text alone and builds the metadata of a module call
 * from the result. Classification works on a trimmed view, and the first rule that matches wins.
 * Only a local path then needs the source directory, to form its absolute path; no step touches
 * the file system.
 */
#include "parser/module_call.hpp"

#include <re2/re2.h>

#include "base/paths.hpp"
#include "base/strings.hpp"

namespace kelvane::parser {

namespace {

// Compiled once at start-up and shared read-only afterwards.
const RE2 kPublicRegistryPattern(R"(^[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$)");
// Needs a host with at least one dot plus three more segments, all in lower case:
// "app.terraform.io/acme/vpc/aws" matches, "localhost/acme/vpc/aws" does not.
const RE2 kPrivateRegistryPattern(
    R"(^[a-z0-9-]+(\.[a-z0-9-]+)+/[a-z0-9-]+/[a-z0-9-]+/[a-z0-9-]+$)");

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string TFModuleSource::String() const {
  if (!Version) return Source;
  // A present but empty version still adds the sign: "a/b/c@".
  return fmt::format("{}@{}", Source, *Version);
}

std::string_view ToString(ModuleCallType type) {
  switch (type) {
    case ModuleCallType::kLocalPath:
      return "local_path";
    case ModuleCallType::kPublicTFRegistry:
      return "public_tf_registry";
    case ModuleCallType::kPrivateTFRegistry:
      return "private_tf_registry";
    case ModuleCallType::kHTTPSURL:
      return "https_url";
    case ModuleCallType::kGitRepository:
      return "git_repository";
    case ModuleCallType::kS3Bucket:
      return "s3_bucket";
    case ModuleCallType::kGCSBucket:
      return "gcs_bucket";
    case ModuleCallType::kUnknown:
      break;
  }
  return "unknown";
}

// Does not trim, so the caller must. A bare "." or ".." is not local, nor is "modules/vpc", since
// a prefix has to include its slash.
bool IsLocalPath(std::string_view trimmed_source) {
  return StartsWithAny(trimmed_source, {"./", "../", "/"});
}

ModuleCallType ClassifyModuleCall(std::string_view source) {
  std::string_view text = base::TrimSpace(source);
  // The order matters: "git::https://..." is a git repository, not an https URL.
  if (text.starts_with("git::")) return ModuleCallType::kGitRepository;
  if (IsLocalPath(text)) return ModuleCallType::kLocalPath;
  const re2::StringPiece piece(text.data(), text.size());
  // The two registry patterns can't both match: one takes exactly three segments, the other four.
  // "github.com/acme/mod" fits neither because of its dot.
  if (RE2::FullMatch(piece, kPublicRegistryPattern)) return ModuleCallType::kPublicTFRegistry;
  if (RE2::FullMatch(piece, kPrivateRegistryPattern)) return ModuleCallType::kPrivateTFRegistry;
  if (StartsWithAny(text, {"https://", "http://"})) return ModuleCallType::kHTTPSURL;
  if (StartsWithAny(text, {"ssh://", "git@"})) return ModuleCallType::kGitRepository;
  if (StartsWithAny(text, {"s3://", "s3::"})) return ModuleCallType::kS3Bucket;
  if (StartsWithAny(text, {"gcs://", "gcs::"})) return ModuleCallType::kGCSBucket;
  return ModuleCallType::kUnknown;
}

Result<ModuleCallMeta> NewModuleCallMetaFromSource(TFModuleSource source,
                                                   std::string_view source_dir) {
  ModuleCallType type = ClassifyModuleCall(source.Source);
  // Remote sources return before source_dir is looked at, so a relative directory fails only for
  // local modules.
  if (type != ModuleCallType::kLocalPath) return ModuleCallMeta(std::move(source), type, {});
  // The directory is formed from the source as written, untrimmed; an absolute source is kept
  // byte for byte.
  std::string path = source.Source.starts_with('/')
                         ? source.Source
                         : base::paths::Join({source_dir, source.Source});
  // Joining cannot make a relative directory absolute: "infra" and "./m" give "infra/m", which is
  // refused here.
  if (!path.starts_with('/')) {
    return Fail(
        "failed to get absolute path for local module {}: source directory {} is not "
        "absolute",
        source.Source, source_dir);
  }
  return ModuleCallMeta(std::move(source), type, std::move(path));
}

}  // namespace kelvane::parser
