#include "importer/local/local_dir_importer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/hash.hpp"
#include "base/output_file.hpp"
#include "base/worker_pool.hpp"
#include "importer/local/module_calls_file.hpp"
#include "importer/local/output_files.hpp"
#include "importer/local/output_staging.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModulesDir = "modules";
constexpr std::string_view kEnvDir = "env";

// The file-creation mask, read without changing it: Linux reports it in /proc/self/status;
// elsewhere it is set and put back at once.
mode_t CurrentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

lib::Attr PathAttr(std::string_view key, const fs::path& path) {
  return {std::string(key), path.string()};
}

}  // namespace

// What differs between the six root-file steps: the file name and the messages.
struct LocalDirImporter::RootFileStep {
  std::string_view file_name;
  std::string_view step_failure_log;
  std::string_view step_failure_error;
  std::string_view rename_failure_log;
  std::string_view rename_failure_error;
  std::string_view skip_log;
};

namespace {

constexpr std::string_view kVariablesFileName = "variables.tf";

}  // namespace

LocalDirImporter::LocalDirImporter(std::string local_dir_path, std::string unique_suffix,
                                   std::vector<ReadLocation> reads)
    : local_dir_path_(std::move(local_dir_path)),
      unique_suffix_(std::move(unique_suffix)),
      reads_(std::move(reads)) {}

LocalDirImporter::~LocalDirImporter() = default;

Result<std::unique_ptr<LocalDirImporter>> NewLocalDirImporter(std::string_view local_dir_path,
                                                              std::string_view source_dir_basename,
                                                              std::vector<ReadLocation> reads) {
  if (local_dir_path.empty()) return Fail("localDirPath cannot be empty");
  // Resolved once, as the kernel reads it: every check, the lock, the staging directory and
  // the swap then act on the directory itself, never on a link to it or a path through one.
  auto path = base::ResolvePath(local_dir_path);
  if (!path) {
    return FailWrap(path.error(), "failed to resolve absolute path for {}", local_dir_path);
  }
  return std::make_unique<LocalDirImporter>(*std::move(path), base::ShortHash(source_dir_basename),
                                            std::move(reads));
}

Result<void> LocalDirImporter::InitializeIaC(const Context& ctx, InitIaCOpts opts) {
  const lib::Logger log = lib::GetLogger(ctx);
  const fs::path out(local_dir_path_);
  // The previous output is replaced as a whole, so the directory must not hold anything of
  // the user's, nor anything that this import reads.
  const auto check_safe = [&]() -> Result<void> {
    auto safe = CheckSafeOutputDirectory(out, reads_);
    if (!safe) {
      log.Error("Refusing to use local directory",
                {PathAttr("path", out), lib::ErrorAttr(safe.error())});
    }
    return safe;
  };
  KELVANE_CHECK(check_safe());
  // The previous output stays in place, untouched, until every step has succeeded; the new
  // one is written beside it and then takes its place (Finalize).
  if (opts.GetWipeExistingIaC())
    log.Info("Wiping existing local directory", {PathAttr("path", out)});
  staging_.reset();
  if (auto created = base::CreateDirectories(out.parent_path()); !created) {
    return FailWrap(created.error(), "failed to create local directory {}", out.string());
  }
  auto staging = OutputStaging::Begin(out, !opts.GetWipeExistingIaC());
  if (!staging) {
    log.Error("Error preparing local directory",
              {PathAttr("path", out), lib::ErrorAttr(staging.error())});
    return Fail(staging.error());
  }
  // A killed run's output put back in place was not there when the directory was checked.
  if ((*staging)->Healed()) KELVANE_CHECK(check_safe());
  staging_ = std::move(*staging);
  // The marker that Finalize adds is never replaced by an extra file.
  generated_paths_.insert(std::string(kOutputMarkerName));
  return {};
}

Result<fs::path> LocalDirImporter::WriteDir() const {
  if (!staging_) return Fail("local directory {} is not initialized", local_dir_path_);
  return staging_->Path();
}

Result<void> LocalDirImporter::Finalize(const Context& ctx) {
  KELVANE_CHECK(ctx.Err());
  if (!staging_) return {};
  if (auto committed = staging_->Commit(); !committed) {
    return FailWrap(committed.error(), "failed to put the local directory {} in place",
                    local_dir_path_);
  }
  staging_.reset();
  lib::GetLogger(ctx).Debug("Local directory put in place", {{"path", local_dir_path_}});
  return {};
}

Result<void> LocalDirImporter::ResolveRemoteModuleRefs(
    const Context& ctx, const transformer::RemoteModulesIndexProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_TRY(auto index, StepResult(log, step(ctx), "failed to get remote modules index"));
  for (const auto& [address, source] : index) {
    block_to_local_module_metadata_[address] = std::make_shared<const LocalModuleMetadata>(
        LocalModuleMetadata{source.Source, source.Version});
  }
  log.Debug("Modules resolved successfully",
            {{"module_count", block_to_local_module_metadata_.size()}});
  return {};
}

namespace {

// A module file whose close failed after its write had failed. Modules are written in parallel,
// so this is logged only when its module's failure is the one reported.
struct UnclosedModuleFile {
  std::string path;
  Error error;
};

// How writing one module went.
struct ModuleOutcome {
  bool failed = false;
  std::optional<UnclosedModuleFile> unclosed;
};

// Writes `content` (a copy of a file on disk chunk by chunk) into a newly created module file and
// closes it, every failure naming the file (`path_if_failed` gives its path when it could not be
// created) and its module directory; a failed read names the file read.
template <typename PathIfFailed>
Result<void> WriteModuleFile(Result<base::OutputFile> created, const base::FileContent& content,
                             const PathIfFailed& path_if_failed, const std::string& module_dir,
                             std::optional<UnclosedModuleFile>& unclosed) {
  if (!created) {
    return FailWrap(created.error(), "failed to create file {} in module directory {}",
                    path_if_failed(), module_dir);
  }
  base::OutputFile& file = *created;
  const std::string& file_path = file.Path();
  if (auto written = file.WriteContent(content); !written) {
    if (auto closed = file.Close(); !closed) {
      unclosed = UnclosedModuleFile{file_path, closed.error()};
    }
    return FailWrap(written.error(), "failed to write file {} in module directory {}", file_path,
                    module_dir);
  }
  if (auto closed = file.Close(); !closed) {
    return FailWrap(closed.error(), "failed to close file {} in module directory {}", file_path,
                    module_dir);
  }
  return {};
}

// Writes the directory of `module` and its files below `modules`.
Result<void> WriteModule(const base::OutputDirectory& modules,
                         const transformer::LocalModuleRef& module,
                         const std::string& unique_suffix,
                         std::optional<UnclosedModuleFile>& unclosed) {
  const std::string dir_name = module.Name() + "." + unique_suffix;
  auto dir = modules.CreateSubdirectory(dir_name);
  if (!dir) {
    return FailWrap(dir.error(), "failed to create module directory {}", modules.PathOf(dir_name));
  }
  const std::string& module_dir = dir->Path();
  for (const auto& [rel_path, content] : module.RelPathToFiles()) {
    // Files of the module directory itself (the generated ones) are made through its open
    // handle; nested paths are cleaned and their directories made first.
    if (IsSingleElementName(rel_path)) {
      KELVANE_CHECK(WriteModuleFile(
          dir->CreateFile(rel_path), content, [&] { return dir->PathOf(rel_path); }, module_dir,
          unclosed));
      continue;
    }
    KELVANE_TRY(const fs::path file_path, PathInside(module_dir, rel_path, "module file"));
    const fs::path parent = file_path.parent_path();
    if (auto created = base::CreateDirectories(parent); !created) {
      return FailWrap(created.error(), "failed to create directory {}", parent.string());
    }
    KELVANE_CHECK(WriteModuleFile(
        base::OutputFile::Create(file_path), content, [&] { return file_path.string(); },
        module_dir, unclosed));
  }
  return {};
}

}  // namespace

Result<void> LocalDirImporter::PublishLocalModules(
    const Context& ctx, const transformer::LocalModulesIndexProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_TRY(auto index, StepResult(log, step(ctx), "failed to get local modules index"));
  KELVANE_TRY(const fs::path write_dir, WriteDir());
  const fs::path modules_dir = write_dir / kModulesDir;
  if (auto created = base::CreateDirectories(modules_dir); !created) {
    return FailWrap(created.error(), "failed to create modules directory {}", modules_dir.string());
  }
  // Refuse a name or file path that would land outside its module directory before any
  // module is written.
  for (const auto& [name, module] : index) {
    const std::string dir_name = module.Name() + "." + unique_suffix_;
    KELVANE_CHECK(CheckSingleElementName(dir_name, "module directory name"));
    for (const auto& [rel_path, content] : module.RelPathToFiles()) {
      if (IsSingleElementName(rel_path)) continue;  // always inside
      KELVANE_CHECK(PathInside(modules_dir / dir_name, rel_path, "module file"));
    }
  }
  auto modules = base::OutputDirectory::Open(modules_dir);
  if (!modules) {
    return FailWrap(modules.error(), "failed to create modules directory {}", modules_dir.string());
  }
  // The modules are written in parallel; what follows each written module (its log line on
  // failure, its sources) is done afterwards, in the index's order, and stops at the first
  // module that failed.
  std::vector<const transformer::LocalModuleRef*> ordered;
  ordered.reserve(index.size());
  for (const auto& [name, module] : index) ordered.push_back(&module);
  std::vector<ModuleOutcome> outcomes(ordered.size());
  auto written = base::ParallelFor(ordered.size(), [&](size_t i) -> Result<void> {
    auto done = ctx.Err();
    if (done) done = WriteModule(*modules, *ordered[i], unique_suffix_, outcomes[i].unclosed);
    outcomes[i].failed = !done;
    return done;
  });
  block_to_local_module_metadata_.reserve(block_to_local_module_metadata_.size() + index.size());
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (outcomes[i].failed) {
      if (const auto& unclosed = outcomes[i].unclosed) {
        lib::GetLogger().Error("Failed to close module file after write error",
                               {{"file_path", unclosed->path}, lib::ErrorAttr(unclosed->error)});
      }
      return written;
    }
    const transformer::LocalModuleRef& module = *ordered[i];
    generated_paths_.insert(std::string(kModulesDir) + "/" + module.Name() + "." + unique_suffix_);
    const std::string source = "./modules/" + module.Name() + "." + unique_suffix_;
    auto metadata = std::make_shared<const LocalModuleMetadata>(LocalModuleMetadata{source, {}});
    for (const auto& address : module.BlockAddresses()) {
      block_to_local_module_metadata_[address] = metadata;
    }
  }
  log.Debug("Modules created successfully",
            {{"module_count", block_to_local_module_metadata_.size()}});
  return {};
}

Result<void> LocalDirImporter::MoveRootFile(const Context& ctx, const RootFileStep& step,
                                            transformer::GeneratedFile& record) {
  const lib::Logger log = lib::GetLogger(ctx);
  base::TempFile* file = record.GetFile();
  if (file == nullptr) {
    log.Debug(step.skip_log);
    return {};
  }
  KELVANE_TRY(const fs::path write_dir, WriteDir());
  const fs::path target = write_dir / step.file_name;
  if (auto moved = base::MoveFile(file->Path(), target); !moved) {
    log.Error(step.rename_failure_log, {lib::ErrorAttr(moved.error())});
    return FailWrap(moved.error(), "{}", step.rename_failure_error);
  }
  // The file now lives in the output directory: only the handle is left to let go of.
  file->Release();
  // A temporary file is private (0600); in the output it gets the mode of every other file.
  if (::chmod(target.c_str(), 0666 & ~CurrentUmask()) != 0) {
    Error failed = base::ErrnoError("chmod", target.native(), errno);
    log.Error(step.rename_failure_log, {lib::ErrorAttr(failed)});
    return FailWrap(failed, "{}", step.rename_failure_error);
  }
  generated_paths_.insert(std::string(step.file_name));
  if (step.file_name == kVariablesFileName) {
    log.Debug("Variables configured successfully", {PathAttr("variables_file", target)});
  }
  return {};
}

namespace {

// The six record types differ only in name: each is a GeneratedFile.
template <typename Record>
Result<transformer::GeneratedFile> AsGeneratedFile(Result<Record> produced) {
  if (!produced) return Fail(std::move(produced).error());
  return transformer::GeneratedFile(std::move(*produced));
}

}  // namespace

Result<void> LocalDirImporter::FinishRootFileStep(const Context& ctx, const RootFileStep& step,
                                                  Result<transformer::GeneratedFile> produced) {
  if (!produced) {
    lib::GetLogger(ctx).Error(step.step_failure_log, {lib::ErrorAttr(produced.error())});
    return FailWrap(produced.error(), "{}", step.step_failure_error);
  }
  return MoveRootFile(ctx, step, *produced);
}

Result<void> LocalDirImporter::ConfigureVariables(const Context& ctx,
                                                  const transformer::VariablesTransformer& step) {
  static constexpr RootFileStep kRow{kVariablesFileName,
                                     "Failed to transform variables",
                                     "failed to transform variables",
                                     "Failed to rename variables file",
                                     "failed to rename variables file",
                                     "No variables found, skipping variables.tf creation"};
  return FinishRootFileStep(ctx, kRow, AsGeneratedFile(step(ctx)));
}

Result<void> LocalDirImporter::ConfigureLocals(const Context& ctx,
                                               const transformer::LocalsBlockTransformer& step) {
  static constexpr RootFileStep kRow{"locals.tf",
                                     "Error transforming locals block",
                                     "error transforming locals block",
                                     "Error renaming locals file",
                                     "error renaming locals file",
                                     "No locals found, skipping locals.tf creation"};
  return FinishRootFileStep(ctx, kRow, AsGeneratedFile(step(ctx, module_call_index_)));
}

Result<void> LocalDirImporter::ConfigureMovedBlocks(
    const Context& ctx, const transformer::MovedBlockTransformer& step) {
  static constexpr RootFileStep kRow{"moved-blocks.tf",
                                     "Error transforming moved blocks",
                                     "error transforming moved blocks",
                                     "Error renaming moved blocks file",
                                     "error renaming moved blocks file",
                                     "No moved blocks found, skipping moved-blocks.tf creation"};
  return FinishRootFileStep(ctx, kRow, AsGeneratedFile(step(ctx, module_call_index_)));
}

Result<void> LocalDirImporter::ConfigureOutputs(const Context& ctx,
                                                const transformer::OutputsTransformer& step) {
  static constexpr RootFileStep kRow{"outputs.tf",
                                     "Error transforming outputs",
                                     "error transforming outputs",
                                     "Error renaming outputs file",
                                     "error renaming outputs file",
                                     "No outputs found, skipping outputs.tf creation"};
  return FinishRootFileStep(ctx, kRow, AsGeneratedFile(step(ctx, module_call_index_)));
}

Result<void> LocalDirImporter::ConfigureProviders(
    const Context& ctx, const transformer::ProviderFileTransformer& step) {
  static constexpr RootFileStep kRow{"provider.tf",
                                     "Error transforming provider file",
                                     "error transforming provider file",
                                     "Error renaming provider file",
                                     "error renaming provider file",
                                     "No provider file found, skipping provider file creation"};
  return FinishRootFileStep(ctx, kRow, AsGeneratedFile(step(ctx, module_call_index_)));
}

Result<void> LocalDirImporter::ConfigureTerraformBlocks(
    const Context& ctx, const transformer::TerraformBlocksTransformer& step) {
  static constexpr RootFileStep kRow{
      "terraform-blocks.tf",
      "Error transforming terraform blocks",
      "error transforming terraform blocks",
      "Error renaming terraform blocks file",
      "error renaming terraform blocks file",
      "No terraform blocks found, skipping terraform blocks creation"};
  return FinishRootFileStep(ctx, kRow, AsGeneratedFile(step(ctx)));
}

// One file written whole into the output, and how that went. Files are written on worker
// threads; what must happen in order (logging, recording) is done afterwards from this.
struct WrittenFile {
  fs::path path;
  bool written = false;
  // The step's failure, "error STAGE KIND PATH: cause" for the stages of the write.
  Result<void> result;
  // With a failure at a stage of the write: the line it is logged with, and the cause logged.
  std::string failure_log;
  std::optional<Error> cause;
  // A close that failed after the copy had failed; logged before the failure.
  std::optional<Error> unclosed;
};

namespace {

// What differs between the kinds of files written whole: the name in messages, the stage that
// fills the file, and whether a failed fill still closes the file and logs a failed close.
struct WholeFileKind {
  std::string_view name;
  std::string_view fill_stage;
  bool close_after_failed_fill;
};

constexpr WholeFileKind kEnvironmentFile{"environment file", "writing", false};
constexpr WholeFileKind kBackendFile{"backend file", "writing", false};
constexpr WholeFileKind kExtraFile{"extra file", "copying content to", true};

// Creates `path` (and its directory) and fills it with `fill(file)`, called once the file is
// created.
template <typename Fill>
WrittenFile WriteWholeFile(const fs::path& path, const WholeFileKind& kind, Fill&& fill) {
  WrittenFile out;
  out.path = path;
  const auto fail = [&](std::string_view stage, Error cause) {
    out.result = FailWrap(cause, "error {} {} {}", stage, kind.name, path.string());
    out.failure_log = fmt::format("Error {} {}", stage, kind.name);
    out.cause = std::move(cause);
    return std::move(out);
  };
  if (auto created = base::CreateDirectories(path.parent_path()); !created) {
    return fail("creating directory for", created.error());
  }
  auto file = base::OutputFile::Create(path);
  if (!file) return fail("creating", file.error());
  if (auto filled = fill(*file); !filled) {
    if (kind.close_after_failed_fill) {
      if (auto closed = file->Close(); !closed) out.unclosed = closed.error();
    }
    return fail(kind.fill_stage, filled.error());
  }
  // A failed close may mean the text never reached the disk: the step fails rather than
  // report a file it did not write.
  if (auto closed = file->Close(); !closed) return fail("closing", closed.error());
  out.written = true;
  return out;
}

// Logs the failure of `file`, if any, and returns it.
Result<void> ReportWrittenFile(const lib::Logger& log, const WrittenFile& file) {
  if (file.result) return {};
  if (file.unclosed) {
    log.Error("Error closing extra file after failed copy",
              {PathAttr("filePath", file.path), lib::ErrorAttr(*file.unclosed)});
  }
  if (file.cause) {
    log.Error(file.failure_log, {PathAttr("filePath", file.path), lib::ErrorAttr(*file.cause)});
  }
  return file.result;
}

// Writes the variables or the backend file of `env` below `write_dir`; nothing when its text
// is empty.
WrittenFile WriteEnvironmentFileIn(const fs::path& write_dir, const parser::TFEnvironment& env,
                                   bool backend) {
  const std::string& text = backend ? env.TFBackendRawHCL : env.TFVarsRawHCL;
  if (text.empty()) return WrittenFile{};
  if (auto checked = CheckSingleElementName(env.Name, "environment name"); !checked) {
    WrittenFile refused;
    refused.result = checked;
    return refused;
  }
  const fs::path path =
      write_dir / kEnvDir / (backend ? env.Name + "_backend.tf" : env.Name + ".tfvars");
  return WriteWholeFile(path, backend ? kBackendFile : kEnvironmentFile,
                        [&](base::OutputFile& file) { return file.Write(text); });
}

// Calls `fn(i)` for every i in [0, n) in order, up to the first failure: what ParallelFor does,
// for items that must not run side by side.
template <typename Fn>
Result<void> ForEachInOrder(size_t n, Fn&& fn) {
  for (size_t i = 0; i < n; ++i) KELVANE_CHECK(fn(i));
  return {};
}

// Whether the extra files go to distinct targets none of which lies below another, so that
// writing them in any order gives what writing them in order gives.
bool TargetsAreIndependent(const fs::path& out, const std::vector<fs::path>& targets) {
  std::set<fs::path> seen;
  for (const fs::path& target : targets) {
    if (!seen.insert(target).second) return false;
  }
  for (const fs::path& target : targets) {
    for (fs::path dir = target.parent_path(); dir != out && dir.has_relative_path();
         dir = dir.parent_path()) {
      if (seen.contains(dir)) return false;
    }
  }
  return true;
}

}  // namespace

Result<void> LocalDirImporter::ConfigureEnvironments(
    const Context& ctx, const transformer::EnvironmentsProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_TRY(auto environments, StepResult(log, step(ctx), "error configuring environments"));
  KELVANE_TRY(const fs::path write_dir, WriteDir());
  const fs::path env_dir = write_dir / kEnvDir;
  if (auto created = base::CreateDirectories(env_dir); !created) {
    log.Error("Error creating directory for environments", {lib::ErrorAttr(created.error())});
    return FailWrap(created.error(), "error creating directory for environments");
  }
  // An environment name becomes a file name: refuse any that would leave "env" before
  // writing the first file.
  for (const auto& [name, env] : environments) {
    if (env.TFVarsRawHCL.empty() && env.TFBackendRawHCL.empty()) continue;
    if (auto checked = CheckSingleElementName(env.Name, "environment name"); !checked) {
      log.Error("Error configuring environments", {lib::ErrorAttr(checked.error())});
      return checked;
    }
  }
  // The files are written in parallel; what follows each environment's files (their log
  // lines, their record among the generated paths) is done afterwards, in the environments'
  // order, and stops at the first file that failed.
  std::vector<const parser::TFEnvironment*> ordered;
  ordered.reserve(environments.size());
  std::set<std::string_view> names;
  bool distinct = true;
  for (const auto& [name, env] : environments) {
    ordered.push_back(&env);
    distinct = names.insert(env.Name).second && distinct;
  }
  std::vector<std::pair<WrittenFile, WrittenFile>> written(ordered.size());
  const auto write = [&](size_t i) -> Result<void> {
    auto& [tfvars, backend] = written[i];
    tfvars = WriteEnvironmentFileIn(write_dir, *ordered[i], /*backend=*/false);
    if (!tfvars.result) return tfvars.result;
    backend = WriteEnvironmentFileIn(write_dir, *ordered[i], /*backend=*/true);
    return backend.result;
  };
  // Two environments of one name write the same files: then one after the other.
  (void)(distinct ? base::ParallelFor(ordered.size(), write)
                  : ForEachInOrder(ordered.size(), write));
  for (size_t i = 0; i < ordered.size(); ++i) {
    KELVANE_CHECK(RecordEnvironmentFile(log, written[i].first));
    KELVANE_CHECK(RecordEnvironmentFile(log, written[i].second));
    log.Debug("Environment configured successfully", {{"environment", ordered[i]->Name}});
  }
  return {};
}

Result<void> LocalDirImporter::CreateEnvironmentTFVars(const Context& ctx,
                                                       const parser::TFEnvironment& env) {
  return WriteEnvironmentFile(ctx, env, /*backend=*/false);
}

Result<void> LocalDirImporter::CreateEnvironmentBackend(const Context& ctx,
                                                        const parser::TFEnvironment& env) {
  return WriteEnvironmentFile(ctx, env, /*backend=*/true);
}

Result<void> LocalDirImporter::WriteEnvironmentFile(const Context& ctx,
                                                    const parser::TFEnvironment& env,
                                                    bool backend) {
  const std::string& text = backend ? env.TFBackendRawHCL : env.TFVarsRawHCL;
  if (text.empty()) return {};
  KELVANE_CHECK(CheckSingleElementName(env.Name, "environment name"));
  KELVANE_TRY(const fs::path write_dir, WriteDir());
  return RecordEnvironmentFile(lib::GetLogger(ctx),
                               WriteEnvironmentFileIn(write_dir, env, backend));
}

Result<void> LocalDirImporter::RecordEnvironmentFile(const lib::Logger& log,
                                                     const WrittenFile& file) {
  KELVANE_CHECK(ReportWrittenFile(log, file));
  if (file.written) {
    // Recorded by its path inside the output, as every generated file is.
    KELVANE_TRY(const fs::path write_dir, WriteDir());
    generated_paths_.insert(file.path.lexically_relative(write_dir).generic_string());
  }
  return {};
}

Result<void> LocalDirImporter::IncludeFiles(const Context& ctx,
                                            const transformer::ExtraFileProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_TRY(auto extra, StepResult(log, step(ctx), "error transforming extra files"));
  auto result = CopyExtraFiles(ctx, extra.Files);
  // The sources are closed whether the copies succeeded or not.
  for (auto& [rel_path, file] : extra.Files) {
    if (!file.IsOpen()) {
      log.Debug("Skipping nil file in extra files");
      continue;
    }
    if (auto closed = file.Close(); !closed) {
      log.Error("Error closing file", {lib::ErrorAttr(closed.error())});
    }
    log.Debug("Closed file in extra files");
  }
  KELVANE_CHECK(result);
  log.Debug("Additional files written successfully");
  return {};
}

std::optional<std::string> LocalDirImporter::GeneratedPathOf(std::string_view rel_path) const {
  const fs::path normal = fs::path(rel_path).lexically_normal();
  fs::path prefix;
  for (const fs::path& part : normal) {
    prefix /= part;
    if (generated_paths_.contains(prefix.generic_string())) return prefix.generic_string();
  }
  return std::nullopt;
}

Result<void> LocalDirImporter::CopyExtraFiles(const Context& ctx, parser::ExtraFileMap& files) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_TRY(const fs::path out, WriteDir());
  // Every target is checked before the first copy, so a refused path writes nothing.
  std::vector<std::pair<const std::string*, parser::ExtraFile*>> ordered;
  std::vector<fs::path> targets;
  ordered.reserve(files.size());
  targets.reserve(files.size());
  for (auto& [rel_path, file] : files) {
    auto inside = PathInside(out, rel_path, "extra file");
    if (!inside) {
      log.Error("Error creating extra file",
                {{"filePath", rel_path}, lib::ErrorAttr(inside.error())});
      return Fail(inside.error());
    }
    if (auto generated = GeneratedPathOf(rel_path)) {
      Error refused = MakeError("extra file {} would replace the generated {} of the import",
                                rel_path, *generated);
      log.Error("Error creating extra file", {{"filePath", rel_path}, lib::ErrorAttr(refused)});
      return Fail(std::move(refused));
    }
    ordered.emplace_back(&rel_path, &file);
    targets.push_back(*std::move(inside));
  }
  // The files are copied in parallel; their log lines follow afterwards, in the files' order,
  // up to the first file that failed (or found the run cancelled).
  std::vector<WrittenFile> copied(ordered.size());
  const auto copy = [&](size_t i) -> Result<void> {
    WrittenFile& outcome = copied[i];
    if (auto live = ctx.Err(); !live) {
      outcome.result = live;
      return live;
    }
    parser::ExtraFile& file = *ordered[i].second;
    if (!file.IsOpen()) return {};
    outcome = WriteWholeFile(targets[i], kExtraFile,
                             [&](base::OutputFile& target) { return file.CopyTo(target); });
    return outcome.result;
  };
  // Targets that coincide, or lie one below another, are written one after the other.
  (void)(TargetsAreIndependent(out, targets) ? base::ParallelFor(ordered.size(), copy)
                                             : ForEachInOrder(ordered.size(), copy));
  for (size_t i = 0; i < ordered.size(); ++i) {
    KELVANE_CHECK(ReportWrittenFile(log, copied[i]));
    if (!ordered[i].second->IsOpen()) {
      log.Debug("Skipping nil file", {{"filePath", *ordered[i].first}});
    }
  }
  return {};
}

Result<std::optional<ImporMetadata>> LocalDirImporter::FetchRelevantMetadata(const Context& ctx) {
  lib::GetLogger(ctx).Debug("No op: No relevant metadata to fetch for local directory importer");
  return std::optional<ImporMetadata>();
}

}  // namespace kelvane::importer::local

namespace kelvane::importer::local {

Result<void> LocalDirImporter::ConfigureModuleCalls(
    const Context& ctx, const transformer::RootModuleCallsTransformer& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  transformer::BlockToModuleCallMetadata metadata;
  metadata.reserve(block_to_local_module_metadata_.size());
  for (const auto& [address, module] : block_to_local_module_metadata_) {
    metadata.emplace(address, transformer::ModuleCallMetadata(address.Identifier()));
  }
  KELVANE_TRY(auto index,
              StepResult(log, step(ctx, metadata), "error transforming root module calls"));
  module_call_index_ = std::move(index);

  KELVANE_TRY(const std::string text,
              RenderModuleCallsFile(module_call_index_, block_to_local_module_metadata_));
  KELVANE_TRY(const fs::path write_dir, WriteDir());
  const fs::path path = write_dir / "main.tf";
  auto file = base::OutputFile::Create(path);
  if (!file) {
    log.Error("Failed to create main.tf file", {lib::ErrorAttr(file.error())});
    return FailWrap(file.error(), "failed to create main.tf file");
  }
  if (auto written = file->Write(text); !written) {
    log.Error("Failed to write main.tf file", {lib::ErrorAttr(written.error())});
    return FailWrap(written.error(), "failed to write main.tf file");
  }
  // A failed close may mean the text never reached the disk.
  if (auto closed = file->Close(); !closed) {
    log.Error("Failed to close main.tf file", {lib::ErrorAttr(closed.error())});
    return FailWrap(closed.error(), "failed to close main.tf file");
  }
  generated_paths_.insert("main.tf");
  log.Debug("Module calls configured successfully", {{"module_call_count", metadata.size()}});
  return {};
}

}  // namespace kelvane::importer::local
