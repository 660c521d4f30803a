#pragma once

// LocalDirImporter writes an import as files into a directory on the local disk instead of
// into the platform (a testing aid behind `import tessary --local-import`). Layout, relative to
// the output directory:
//
//   modules/<name>.<suffix>/...   one directory per local module (suffix: ShortHash of the
//                                 source directory's base name)
//   main.tf                       one module block per module call (module_calls_file.hpp)
//   variables.tf locals.tf moved-blocks.tf outputs.tf provider.tf terraform-blocks.tf
//                                 the generated root files, moved in when a step yields one
//   env/<env>.tfvars env/<env>_backend.tf
//                                 each environment's raw variable and backend texts
//   <path>                        a byte copy of each extra file
//
// Directories are created with mode 0755 and files with 0666 (before the file-creation mask);
// the moved root files keep the 0600 of their temporary files.
//
// Safety: the import replaces the whole output directory, so the initialisation refuses one that
// could hold anything else (see CheckSafeOutputDirectory): the file-system root, a path that is not
// a directory, one that is, contains or lies inside the source directory or a local module's
// directory, one that is or contains a file the import reads or the home, the working or the
// temporary directory, one that holds anything an earlier import did not write (by its output
// marker), one that cannot be replaced at the end (a mount point, a name too long, another user's
// directory in a sticky directory), and one with another file system mounted inside it. The output
// directory is resolved through the file system once, when the importer is made: a link given as
// the output directory stays, and the output goes to its target. The new output is built in a
// staging directory beside the output directory, under a lock that keeps a second import out, and
// takes the output directory's place only in Finalize, after every step succeeded, carrying the
// output marker that lists what it holds, flushed to disk; a failed or interrupted run leaves the
// previous output as it was and removes its staging directory (output_staging.hpp). Module names,
// environment names and extra-file paths that would lead out of the output directory are refused
// before the step that would write them writes anything. Every file that cannot be written
// (created, written or closed) fails its step.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "importer/importer.hpp"
#include "importer/local/output_files.hpp"
#include "lib/logger.hpp"
#include "parser/address.hpp"
#include "parser/environments.hpp"
#include "transformer/generated_files.hpp"
#include "transformer/module_call.hpp"

namespace kelvane::importer::local {

class OutputStaging;

// The source and optional version written into a module call.
struct LocalModuleMetadata {
  std::string source;
  std::optional<std::string> version;
};

using BlockToLocalModuleMetadata =
    std::unordered_map<parser::HCLBlockAddress, std::shared_ptr<const LocalModuleMetadata>>;

struct WrittenFile;  // one file written whole (local_dir_importer.cpp)

class LocalDirImporter : public Importer {
 public:
  // `local_dir_path` must be resolved (base::ResolvePath); `reads` are the places the import
  // reads or uses, which the output directory must keep clear of.
  LocalDirImporter(std::string local_dir_path, std::string unique_suffix,
                   std::vector<ReadLocation> reads);
  ~LocalDirImporter() override;

  Result<void> ConfigureEnvironments(const Context& ctx,
                                     const transformer::EnvironmentsProvider& step) override;
  Result<void> ConfigureLocals(const Context& ctx,
                               const transformer::LocalsBlockTransformer& step) override;
  Result<void> ConfigureModuleCalls(const Context& ctx,
                                    const transformer::RootModuleCallsTransformer& step) override;
  Result<void> ConfigureMovedBlocks(const Context& ctx,
                                    const transformer::MovedBlockTransformer& step) override;
  Result<void> ConfigureOutputs(const Context& ctx,
                                const transformer::OutputsTransformer& step) override;
  Result<void> ConfigureProviders(const Context& ctx,
                                  const transformer::ProviderFileTransformer& step) override;
  Result<void> ConfigureTerraformBlocks(
      const Context& ctx, const transformer::TerraformBlocksTransformer& step) override;
  Result<void> ConfigureVariables(const Context& ctx,
                                  const transformer::VariablesTransformer& step) override;
  Result<std::optional<ImporMetadata>> FetchRelevantMetadata(const Context& ctx) override;
  Result<void> IncludeFiles(const Context& ctx,
                            const transformer::ExtraFileProvider& step) override;
  Result<void> InitializeIaC(const Context& ctx, InitIaCOpts opts) override;
  Result<void> PublishLocalModules(const Context& ctx,
                                   const transformer::LocalModulesIndexProvider& step) override;
  Result<void> ResolveRemoteModuleRefs(
      const Context& ctx, const transformer::RemoteModulesIndexProvider& step) override;
  // Puts the output built by the steps in place of the output directory.
  Result<void> Finalize(const Context& ctx) override;

  // The environment files of one environment (each written only when its text is not empty).
  Result<void> CreateEnvironmentTFVars(const Context& ctx, const parser::TFEnvironment& env);
  Result<void> CreateEnvironmentBackend(const Context& ctx, const parser::TFEnvironment& env);

  const std::string& LocalDirPath() const { return local_dir_path_; }
  // Where the steps write until Finalize: the staging directory; fails before InitializeIaC.
  Result<std::filesystem::path> WriteDir() const;
  const std::string& UniqueSuffix() const { return unique_suffix_; }

 private:
  struct RootFileStep;
  Result<void> FinishRootFileStep(const Context& ctx, const RootFileStep& step,
                                  Result<transformer::GeneratedFile> produced);
  Result<void> MoveRootFile(const Context& ctx, const RootFileStep& step,
                            transformer::GeneratedFile& record);
  Result<void> WriteEnvironmentFile(const Context& ctx, const parser::TFEnvironment& env,
                                    bool backend);
  // Logs the failure of an environment file, or records it among the generated paths.
  Result<void> RecordEnvironmentFile(const lib::Logger& log, const WrittenFile& file);
  Result<void> CopyExtraFiles(const Context& ctx, parser::ExtraFileMap& files);
  // The generated file or module directory that `rel_path` (relative to the output directory)
  // would replace or reach into, if any.
  std::optional<std::string> GeneratedPathOf(std::string_view rel_path) const;

  std::string local_dir_path_;
  std::string unique_suffix_;
  std::vector<ReadLocation> reads_;
  std::unique_ptr<OutputStaging> staging_;
  BlockToLocalModuleMetadata block_to_local_module_metadata_;
  transformer::ModuleCallIndex module_call_index_;
  // What this import has written, relative to the output directory with "/" separators: the
  // root files, the environment files and the module directories. An extra file never
  // replaces one of them.
  std::set<std::string> generated_paths_;
};

// Fails with "localDirPath cannot be empty"; the path is resolved as the kernel reads it
// (base::ResolvePath: against the working directory, through links and ".."), failing with
// "failed to resolve absolute path for <path>: ...". The module suffix is
// ShortHash(source_dir_basename). Nothing is created on disk.
Result<std::unique_ptr<LocalDirImporter>> NewLocalDirImporter(std::string_view local_dir_path,
                                                              std::string_view source_dir_basename,
                                                              std::vector<ReadLocation> reads = {});

}  // namespace kelvane::importer::local
