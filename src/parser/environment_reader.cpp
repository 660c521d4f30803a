// Reading environments: variable files and backend files become named environments.

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "hcl/to_json.hpp"
#include "lib/logger.hpp"
#include "parser/configuration.hpp"
#include "parser/copied_tree.hpp"

namespace kelvane::parser {

namespace {

constexpr std::string_view kVarsSuffix = ".tfvars";
constexpr std::string_view kBackendSuffix = "_backend.tf";

std::string WithoutLastExtension(std::string_view path) {
  std::string name = base::paths::Base(path);
  name.resize(name.size() - base::paths::Ext(name).size());
  return name;
}

}  // namespace

const TFEnvironment* TFEnvironments::Find(std::string_view name) const {
  auto it = find(name);
  return it == end() ? nullptr : &it->second;
}

TFEnvironment* TFEnvironments::Find(std::string_view name) {
  auto it = find(name);
  return it == end() ? nullptr : &it->second;
}

std::string EnvironmentNameOfVarsFile(std::string_view path) { return WithoutLastExtension(path); }

std::string EnvironmentNameOfBackendFile(std::string_view path) {
  std::string name = WithoutLastExtension(path);
  if (name.ends_with("_backend")) name.resize(name.size() - std::string_view("_backend").size());
  return name;
}

Result<void> ValidateBackendBlock(std::string_view content) {
  hcl::ParseResult parsed = hcl::ParseConfig(std::string(content), "backend.tf");
  if (parsed.diagnostics.HasErrors()) {
    return Fail("failed to parse HCL: {}", parsed.diagnostics.String());
  }
  const hcl::Block* terraform = nullptr;
  for (const hcl::Block& block : parsed.file->body->blocks()) {
    if (block.type() == kTerraformBlockType) {
      terraform = &block;
      break;
    }
  }
  if (terraform == nullptr) return Fail("no terraform block found in HCL content");
  const hcl::Block* backend = nullptr;
  for (const hcl::Block& nested : terraform->body->blocks()) {
    if (nested.type() == "cloud") {
      if (!nested.labels().empty()) return Fail("cloud block must not have any labels");
      return {};
    }
    if (nested.type() == "backend" && backend == nullptr) backend = &nested;
  }
  if (backend == nullptr) return Fail("no backend or cloud block found in terraform block");
  if (backend->labels().size() != 1)
    return Fail("backend block must have a exactly one type label");
  return {};
}

Result<void> TFConfiguration::ParseEnvironmentsFromDefaultEnvSubdir(const Context& ctx) {
  lib::GetLogger(ctx).Debug("Parsing environments from default env subdir");
  const std::string env_dir = base::paths::Join({GetSourceAbsolutePath(), "env"});
  // The directory and the files found in it are taken by the rule of every copied tree: a link
  // that leads out of the source directory, a dangling link, a loop or a special file is
  // skipped with a warning.
  KELVANE_TRY(const CopyRule rule, CopyRule::Inside({GetSourceAbsolutePath()}));
  auto env_entry = rule.Classify(env_dir);
  if (!env_entry && env_entry.error().Is(base::ErrNotExist())) {
    lib::GetLogger(ctx).Debug(
        "Environment subdirectory not found, skipping parsing environments from "
        "default env subdir");
    return {};
  }
  if (env_entry && env_entry->kind == CopiedEntry::kSkipped) {
    WarnSkipped(ctx, env_dir, env_entry->reason);
    return {};
  }
  auto names = env_entry ? base::ReadDirNames(env_dir)
                         : Result<std::vector<std::string>>(Fail(env_entry.error()));
  if (!names) {
    lib::GetLogger(ctx).Error("Failed to read environment subdirectory",
                              {lib::ErrorAttr(names.error())});
    return FailWrap(names.error(), "failed to read environment subdirectory {}", env_dir);
  }
  std::vector<std::string> vars_files;
  std::vector<std::string> backend_files;
  for (const std::string& name : *names) {
    const bool vars = name.ends_with(kVarsSuffix);
    if (!vars && !name.ends_with(kBackendSuffix)) continue;
    std::string path = base::paths::Join({env_dir, name});
    KELVANE_TRY(const CopiedEntry entry, rule.Classify(path));
    if (entry.kind == CopiedEntry::kSkipped) {
      WarnSkipped(ctx, path, entry.reason);
      continue;
    }
    (vars ? vars_files : backend_files).push_back(std::move(path));
  }
  // Every variable file first, then every backend file, each in byte order of the names.
  for (const std::string& path : vars_files) {
    KELVANE_CHECK(ParseEnvironmentFromTFVarsFile(ctx, path));
  }
  for (const std::string& path : backend_files) {
    KELVANE_CHECK(ParseEnvironmentFromBackendFile(ctx, path));
  }
  return {};
}

Result<void> TFConfiguration::ParseEnvironmentFromTFVarsFile(const Context& ctx,
                                                             const std::string& path) {
  lib::GetLogger(ctx).Debug("Parsing environment from tfvars file", {{"tf_vars_file_path", path}});
  hcl::ParseResult parsed = cache_.ParseFile(path);
  if (parsed.diagnostics.HasErrors()) {
    return Fail("failed to parse HCL file {}: {}", path, parsed.diagnostics.String());
  }
  const hcl::Body& body = *parsed.file->body;
  if (!body.blocks().empty()) return Fail("environment file {} contains unexpected blocks", path);
  if (body.attributes().empty()) return Fail("environment file {} contains no attributes", path);
  auto converted = hcl::ConvertHCLToJSON(*parsed.file);
  if (!converted) return FailWrap(converted.error(), "failed to convert HCL to JSON");
  EnvVariables variables;
  for (auto& [key, value] : converted->items()) variables[key] = VariableValue{value};

  // The raw text is the very bytes that were parsed.
  std::string name = EnvironmentNameOfVarsFile(path);
  TFEnvironment* environment = environments_.Find(name);
  if (environment == nullptr) {
    environment = &environments_[name];
    environment->Name = name;
  }
  environment->Variables = std::move(variables);
  environment->TFVarsRawHCL = *parsed.file->bytes;
  return {};
}

Result<void> TFConfiguration::ParseEnvironmentFromBackendFile(const Context& ctx,
                                                              const std::string& path) {
  lib::GetLogger(ctx).Debug("Parsing environment from backend file", {{"backend_file_path", path}});
  std::string name = EnvironmentNameOfBackendFile(path);
  auto content = base::ReadRegularFile(path);
  if (!content) {
    if (content.error().Is(base::ErrNotExist())) {
      lib::GetLogger(ctx).Warn(
          "Backend file not found, skipping parsing environment from backend file",
          {{"backend_file_path", path}});
      return {};
    }
    return FailWrap(content.error(), "failed to read backend file {}", path);
  }
  if (auto valid = ValidateBackendBlock(*content); !valid) {
    lib::GetLogger(ctx).Warn(
        "Failed to validate backend file, skipping parsing environment from backend file",
        {{"backend_file_path", path}, lib::ErrorAttr(valid.error())});
    return {};
  }
  TFEnvironment* environment = environments_.Find(name);
  if (environment == nullptr) {
    environment = &environments_[name];
    environment->Name = name;
  }
  environment->TFBackendRawHCL = std::move(*content);
  return {};
}

}  // namespace kelvane::parser
