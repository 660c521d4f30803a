/*
 * Imports a Terraform source directory into a Tessary, or into a local directory when local import
 * is on. The builder binds the flags to one file-level options record, which ImportTessaryCmdRunE
 * reads and passes down to its helpers. Control then runs in stages: check the options, parse,
 * load or generate a strategy, analyze the blocks, build a transformer, choose an importer,
 * import, and report metadata. An error in a stage up to the import ends the run, while a failure
 * to save the metadata is just logged.
 */
#include "cli/import_tessary.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "base/fs.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "cli/import_cmd.hpp"
#include "importer/import_runner.hpp"
#include "importer/local/local_dir_importer.hpp"
#include "importer/platform_importer.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"
#include "parser/scan.hpp"
#include "strategy/import_strategy.hpp"
#include "strategy/write_target.hpp"
#include "transformer/module_tree.hpp"
#include "transformer/transformer.hpp"
#include "utils/metadata.hpp"

namespace kelvane::cli {
namespace {

// Two fields have similar names but different jobs: ImportStrategy holds the transformer version,
// "v3" or "v4", while ImportStrategyFile is the path of the JSON strategy. Empty strings mean not
// given: the Tessary name then falls back to the base name of the source directory, and without a
// metadata path nothing is saved.
struct ImportTessaryOptions {
  std::string TessaryCloudProvider = "aws";
  std::string TessaryName;
  std::string InputTFSourceDir = ".";
  std::vector<std::string> EnvironmentFiles;
  bool LocalImport = false;
  std::string LocalImportDir;
  bool LocalImportDirGiven = false;  // --local-import-dir is on the command line (any value)
  std::vector<std::string> IncludeFiles;
  std::vector<std::string> IncludeSubDirs;
  std::string MetadataOutputFilePath;
  std::string ImportStrategy = "v4";
  std::string ImportStrategyFile;
};

// One record for the process, reset whenever the command is built.
ImportTessaryOptions import_tessary_options;

constexpr const char* kLongText =
    "\nImport Terraform configuration from a source directory into Varnex.\n"
    "- Environments are auto-discovered from <source-dir>/env/*.tfvars and matching "
    "<source-dir>/env/<env>_backend.tf files.\n"
    "- Use --environment-files to include additional tfvars files explicitly.";

constexpr const char* kExample =
    "  # Import with environment auto-discovery from ./terraform-project/env\n"
    "  kelvane import tessary \\\n"
    "    --input-tf-source-dir ./terraform-project \\\n"
    "    --tessary-cloud-provider gcp\n"
    "\n"
    "  # Auto-discovery + additional explicit environment file\n"
    "  kelvane import tessary \\\n"
    "    --input-tf-source-dir ./terraform-project \\\n"
    "    --environment-files dev.tfvars,prod.tfvars\n"
    "\n";

using ConfigPtr = std::shared_ptr<parser::TFConfiguration>;

// A local import directory is a local import's only: without --local-import the import would
// go to the platform (emptying a Tessary) while the user meant a directory. Refused before
// anything is read or sent.
Result<void> CheckLocalImportOptions(const ImportTessaryOptions& opts) {
  // Tests whether the flag was given, not whether its value is empty, so `--local-import-dir ""`
  // without `--local-import` is refused as well.
  if (opts.LocalImportDirGiven && !opts.LocalImport) {
    return Fail(
        "--local-import-dir {} is given without --local-import: add --local-import to import "
        "into that directory, or leave out --local-import-dir to import into the platform",
        base::Quote(opts.LocalImportDir));
  }
  return {};
}

// Parses with the four options that choose input files, then applies two gates: the configuration
// must hold at least one block and must pass its own validation. Failures are logged here with
// their context and also returned.
Result<ConfigPtr> ParseTFConfiguration(const Context& ctx, const ImportTessaryOptions& opts) {
  const lib::Logger log = lib::GetLogger(ctx);
  log.Info("Importing TF files from directory", {{"directory", opts.InputTFSourceDir}});
  auto tf_parser = parser::NewTFParser({parser::WithBaseDirectory(opts.InputTFSourceDir),
                                        parser::WithEnvironmentFiles(opts.EnvironmentFiles),
                                        parser::WithIncludeFiles(opts.IncludeFiles),
                                        parser::WithIncludeSubDirs(opts.IncludeSubDirs)});
  auto config = tf_parser->Parse(ctx);
  if (!config) {
    log.Error("Failed to parse TF files",
              {{"directory", opts.InputTFSourceDir}, lib::ErrorAttr(config.error())});
    return Fail(config.error());
  }
  log.Debug("Checking if any TF configuration is present to import");
  if (!(*config)->TFBlocksPresent()) {
    const std::string base_name = tf_parser->GetSourceDirBasename();
    log.Error("No Terraform files found in the specified directory", {{"directory", base_name}});
    return Fail("no Terraform files found in the specified directory: {}", base_name);
  }
  log.Info("Successfully parsed TF files", {{"number_of_blocks", (*config)->TFBlocksCount()}});
  if ((*config)->TFEnvironmentsPresent()) {
    log.Info("Environments will be created",
             {{"number_of_environments", (*config)->GetEnvironments().size()}});
  } else {
    // Missing environments are no obstacle here, unlike in `import environments`, which refuses to
    // run without them.
    log.Warn("No environment files found, environment creation will be skipped");
  }
  if (auto valid = (*config)->Validate(); !valid) {
    log.Error("Failed to validate tf configuration", {lib::ErrorAttr(valid.error())});
    return FailWrap(valid.error(), "tf configuration validation failed");
  }
  // Moves the shared pointer out of the Result; the configuration itself is not copied.
  return *std::move(config);
}

// Has three ways to end well or stop: a strategy file that was named or found is read; with no
// such file a default strategy is generated and written to the default path; a failure in either
// route is logged and returned. The result is not yet checked against the configuration, which
// LoadImportStrategy does next.
Result<strategy::ImportStrategy> ReadOrGenerateStrategy(const Context& ctx,
                                                        const ImportTessaryOptions& opts,
                                                        const parser::TFConfiguration& config) {
  const lib::Logger log = lib::GetLogger(ctx);
  auto path =
      strategy::ResolveImportStrategyFilePath(opts.ImportStrategyFile, opts.InputTFSourceDir);
  if (!path) {
    log.Error("Failed to resolve import strategy file", {lib::ErrorAttr(path.error())});
    return Fail(path.error());
  }
  // A non-empty path means there is a file to use. If reading it fails the run stops, and no
  // generated strategy takes its place, so a broken file is not silently ignored.
  if (!path->empty()) {
    auto read = strategy::NewStrategyFromFile(ctx, *path);
    if (!read) {
      log.Error("Failed to read import strategy file", {lib::ErrorAttr(read.error())});
      return Fail(read.error());
    }
    // The path alone does not tell where it came from, so the message is chosen by whether the
    // user named a file.
    log.Info(opts.ImportStrategyFile.empty() ? "Using default import strategy file"
                                             : "Using explicit import strategy file",
             {{"import_strategy_file", *path}});
    return read;
  }
  strategy::ImportStrategy generated =
      strategy::NewLocalModulesAtRootRemoteModulesNestedStrategy(ctx, config);
  const std::string default_path = strategy::DefaultImportStrategyFile(opts.InputTFSourceDir);
  // The target is checked before the write, and either failure ends the import although the
  // generated strategy is already in memory. A run that goes on has therefore left a file that the
  // user can read and edit.
  auto written = strategy::CheckStrategyWriteTarget(opts.InputTFSourceDir, default_path);
  if (written) written = generated.WriteToFile(default_path);
  if (!written) {
    log.Error("Failed to write generated default import strategy file",
              {lib::ErrorAttr(written.error()), {"default_import_strategy_file", default_path}});
    return Fail(written.error());
  }
  log.Info(
      "No import strategy file provided or found; generated "
      "local-modules-at-root-remote-modules-nested strategy and wrote default import strategy "
      "file",
      {{"default_import_strategy_file", default_path}});
  return generated;
}

Result<strategy::ImportStrategy> LoadImportStrategy(const Context& ctx,
                                                    const ImportTessaryOptions& opts,
                                                    const parser::TFConfiguration& config) {
  KELVANE_TRY(strategy::ImportStrategy loaded, ReadOrGenerateStrategy(ctx, opts, config));
  // Strategies read from a file and freshly generated ones pass the same validation, so later
  // stages receive only a strategy that fits this configuration.
  if (auto valid = loaded.Validate(ctx, config); !valid) {
    lib::GetLogger(ctx).Error("import strategy validation failed", {lib::ErrorAttr(valid.error())});
    return Fail(valid.error());
  }
  return loaded;
}

Result<std::shared_ptr<const analyzer::TFHCLGraph>> AnalyzeHCLBlocks(
    const Context& ctx, const parser::TFConfiguration& config) {
  const lib::Logger log = lib::GetLogger(ctx);
  log.Info("Analyzing HCL blocks");
  auto graph = analyzer::Analyzer().AnalyzeHCLBlocks(ctx, config);
  if (!graph) {
    log.Error("Failed to analyze HCL blocks", {lib::ErrorAttr(graph.error())});
    return Fail(graph.error());
  }
  log.Info("Successfully analyzed HCL blocks");
  // The graph is moved into shared, read-only storage because the transformer takes it as a shared
  // pointer to const.
  return std::make_shared<const analyzer::TFHCLGraph>(*std::move(graph));
}

// Accepts the same two values as IsValidImportStrategy, but returns the version itself or an error
// that quotes the bad value. A new version has to be added in both functions.
Result<std::string> ResolveTransformerVersion(const ImportTessaryOptions& opts) {
  if (opts.ImportStrategy == transformer::kTransformerV3 ||
      opts.ImportStrategy == transformer::kTransformerV4) {
    return opts.ImportStrategy;
  }
  return Fail("invalid import strategy {}", opts.ImportStrategy);
}

// Takes the configuration and the graph as shared pointers by value and moves them on. The caller
// keeps its own reference to the configuration, which it still needs for the importer and the
// Tessary name.
Result<std::unique_ptr<transformer::Transformer>> NewTransformer(
    const Context& ctx, const ImportTessaryOptions& opts, ConfigPtr config,
    std::shared_ptr<const analyzer::TFHCLGraph> graph, const strategy::ImportStrategy& loaded) {
  const strategy::ImportStrategy copy = loaded;
  KELVANE_TRY(const std::string version, ResolveTransformerVersion(opts));
  auto made = transformer::NewTransformer(ctx, std::move(config), std::move(graph), &copy, version);
  if (!made) return FailWrap(made.error(), "failed to create transformer");
  return made;
}

// Logs the refusal of a check whether the configuration can be imported, and returns it.
Result<void> EnsureImportSupported(const Context& ctx, Result<void> supported) {
  // Passes the result through unchanged, so a caller can wrap a check in this function and still
  // stop on its error.
  if (!supported) {
    lib::GetLogger(ctx).Error("Import is not supported for the given configuration",
                              {lib::ErrorAttr(supported.error())});
  }
  return supported;
}

// The configuration's files, by the path the parse read them through: the .tf files of the
// source directory, the env/ directory and the environments' files there (named after their
// environment), and the include files and sub-directories. Any of them may be a link, or lie
// below one, that leads anywhere; the output directory is checked against where each leads.
std::vector<importer::local::ReadLocation> ConfigurationFiles(
    const ImportTessaryOptions& opts, const parser::TFConfiguration& config) {
  const std::string& source = config.GetSourceAbsolutePath();
  std::vector<importer::local::ReadLocation> files;
  if (auto names = base::ReadDirNames(source)) {
    for (const std::string& name : *names) {
      // The directory listing holds other names too; only those the parser itself counts as
      // Terraform files are added, each joined to the absolute source path.
      if (!parser::IsTFFile(name)) continue;
      files.push_back({"configuration file", base::paths::Join({source, name}), true});
    }
  }
  files.push_back({"environment directory", base::paths::Join({source, "env"}), true});
  for (const auto& [name, env] : config.GetEnvironments()) {
    // The names are built from the environment, not read from the directory: an environment `prod`
    // gives env/prod.tfvars and env/prod_backend.tf. Either may be missing, which the filter at
    // the end takes care of.
    for (const std::string& file : {name + ".tfvars", name + "_backend.tf"}) {
      files.push_back({"environment file", base::paths::Join({source, "env", file}), true});
    }
  }
  for (const std::string& file : opts.IncludeFiles) {
    files.push_back({"include file", base::paths::Join({source, file}), true});
  }
  for (const std::string& dir : opts.IncludeSubDirs) {
    // Unlike the entries above, this one leaves out the third field, may_hold_output, so that
    // field keeps its default for included sub-directories.
    files.push_back({"include sub-directory", base::paths::Join({source, dir})});
  }
  // Drops the paths that do not exist, such as env/prod_backend.tf for an environment without a
  // backend file. Lstat looks at the link and does not follow it, so a link whose target is
  // missing stays in the list.
  std::erase_if(files, [](const importer::local::ReadLocation& file) {
    return !base::Lstat(file.path.native());
  });
  return files;
}

// What the output directory of a local import must keep clear of: what the import reads or
// uses. Local modules may lie anywhere; the configuration's own files are found by
// ConfigurationFiles.
std::vector<importer::local::ReadLocation> PlacesTheImportReads(
    const ImportTessaryOptions& opts, const parser::TFConfiguration& config) {
  // The source directory is the first entry; the local modules, the configuration's files, the
  // strategy file and the settings file are added after it.
  std::vector<importer::local::ReadLocation> reads = {
      {"source directory", config.GetSourceAbsolutePath()}};
  std::set<std::string> seen;  // several calls may use one directory: it is read once
  for (const auto& call : config.ModuleCallHCLBlocks()) {
    const auto& dir = call.GetLocalAbsolutePath();
    // Skips calls without a local path and directories already handled. With two calls to
    // modules/vpc, the second insert reports false, so the directory and its tree are listed once.
    if (!dir || !seen.insert(*dir).second) continue;
    reads.push_back({"local module directory", *dir});
    // The directories outside it that the module's own calls reach are carried along; one
    // that cannot be read fails the import's module step, before anything is written.
    if (auto carried = transformer::ModuleTreeDirs(*dir, config.GetSourceAbsolutePath())) {
      // Starts at 1 because the module directory itself was added just above. For a list of three
      // entries, those at 1 and 2 are added.
      for (std::size_t i = 1; i < carried->size(); ++i) {
        reads.push_back({"local module directory", (*carried)[i].path});
      }
    }
  }
  for (auto& file : ConfigurationFiles(opts, config)) reads.push_back(std::move(file));
  // Resolved again from the options, since the loaded strategy does not carry its path here.
  // LoadImportStrategy has already run, so a default file it generated is on disk by now.
  auto strategy_file =
      strategy::ResolveImportStrategyFilePath(opts.ImportStrategyFile, opts.InputTFSourceDir);
  if (strategy_file && !strategy_file->empty()) {
    reads.push_back({"import strategy file", *strategy_file, /*may_hold_output=*/true});
  }
  // An empty path adds no entry. The settings come from the record given to NewImportCmd, which is
  // filled before a command runs.
  if (const std::string& settings = ImportSettings().ReadFilePath(); !settings.empty()) {
    reads.push_back({"settings file", settings, /*may_hold_output=*/true});
  }
  return reads;
}

// Chooses the destination. The list of places to keep clear of is built for a local import alone,
// since the platform importer writes to no directory named here; both branches return the same
// interface, so the later stages need not know which was chosen.
Result<std::unique_ptr<importer::Importer>> NewImporter(const Context& ctx,
                                                        const ImportTessaryOptions& opts,
                                                        const parser::TFConfiguration& config) {
  const lib::Logger log = lib::GetLogger(ctx);
  log.Info("Importing tf code");
  if (opts.LocalImport) {
    log.Info("Using local directory importer for testing purposes",
             {{"local_import_dir", opts.LocalImportDir}});
    // The source's base name and the read locations go in at creation, so an unsuitable output
    // directory is refused before the import starts.
    auto local = importer::local::NewLocalDirImporter(
        opts.LocalImportDir, config.GetSourceDirBasename(), PlacesTheImportReads(opts, config));
    if (!local) {
      log.Error("Failed to create local directory importer", {lib::ErrorAttr(local.error())});
      return Fail(local.error());
    }
    // Through a link the output goes to the link's target; the link itself stays.
    if (auto typed = base::paths::Abs(opts.LocalImportDir);
        typed && *typed != (*local)->LocalDirPath()) {
      // Logged only when the two paths differ. With /work/out a link to /data/out, typing `out` in
      // /work gives /work/out against /data/out, and the user learns where the files really go.
      log.Info("Local import directory resolved through symbolic links",
               {{"local_import_dir", opts.LocalImportDir}, {"path", (*local)->LocalDirPath()}});
    }
    // Ownership passes from the concrete importer to a pointer to the base type, which is the type
    // this function returns.
    return std::unique_ptr<importer::Importer>(std::move(*local));
  }
  log.Info("Using Varnex importer for production import");
  // The importer receives the address of the process's server options, which the root pre-run has
  // filled by the time this run function executes.
  auto platform = importer::NewVarnexImporter(&ImportServerOpts(), opts.TessaryCloudProvider);
  if (!platform) {
    log.Error("Failed to create Varnex importer", {lib::ErrorAttr(platform.error())});
    return Fail(platform.error());
  }
  return platform;
}

// The result has two layers: an error means the import failed, while a success with an empty
// optional means it worked but produced no metadata. Callers must test the inner optional before
// using it.
Result<std::optional<importer::ImporMetadata>> RunImport(const Context& ctx,
                                                         const ImportTessaryOptions& opts,
                                                         importer::Importer& target,
                                                         const transformer::Transformer& t,
                                                         std::string_view iac_name) {
  const lib::Logger log = lib::GetLogger(ctx);
  log.Info("Importing tf code", {{"tf_source_dir", base::paths::Base(opts.InputTFSourceDir)}});
  auto metadata = importer::ImportRunner(target).ImportTFCode(ctx, t, iac_name);
  if (!metadata) {
    log.Error("Failed to run Varnex importer", {lib::ErrorAttr(metadata.error())});
    return Fail(metadata.error());
  }
  log.Info("Successfully imported tf code");
  return metadata;
}

lib::LogValue MetadataLogValue(const nlohmann::json& value) {
  // A string is logged as its bare text. Through the JSON writer it would gain quotes and escapes,
  // so abc would appear as "abc" with the quotes.
  if (value.is_string()) return value.get<std::string>();
  auto text = base::WriteJson(value);
  // nlohmann's dump for what base::WriteJson refuses (non-finite numbers, bytes).
  return text ? lib::LogValue(*text) : lib::LogValue(value.dump());
}

// The line is written even when there is no metadata; it then carries no attributes.
void LogRelevantMetadata(const Context& ctx,
                         const std::optional<importer::ImporMetadata>& metadata) {
  std::vector<lib::Attr> attrs;
  if (metadata) {
    for (const auto& [key, value] : *metadata) attrs.push_back({key, MetadataLogValue(value)});
  }
  lib::GetLogger(ctx).Info("Relevant metadata from import run", std::move(attrs));
}

// Returns nothing on purpose of its place in the run: the import is already done, so a failed save
// is logged as a warning and leaves the command's result a success. Without a path or without
// metadata it does nothing but log at debug level.
void SaveImportMetadataOutput(const Context& ctx, const ImportTessaryOptions& opts,
                              const std::optional<importer::ImporMetadata>& metadata) {
  const lib::Logger log = lib::GetLogger(ctx);
  if (opts.MetadataOutputFilePath.empty()) {
    log.Debug("No metadata output file path specified, skipping saving metadata output");
    return;
  }
  if (!metadata) {
    log.Debug("No relevant metadata found, skipping saving metadata output");
    return;
  }
  // Starts from an explicit object because a default-constructed nlohmann value is null: metadata
  // with no entries is thus saved as {} and not as null.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : *metadata) object[key] = value;
  if (auto saved = utils::SaveMetadataJSON(ctx, opts.MetadataOutputFilePath, object); !saved) {
    log.Warn("Failed to save metadata output",
             {lib::ErrorAttr(saved.error()),
              {"metadata_output_file_path", opts.MetadataOutputFilePath}});
  }
}

}  // namespace

// Used by the setter of --import-strategy to refuse a bad value while the command line is still
// being parsed. The comparison is exact, so "V4" or "4" is not accepted.
bool IsValidImportStrategy(std::string_view value) {
  return value == transformer::kTransformerV3 || value == transformer::kTransformerV4;
}

// Runs the stages in an order that puts refusals before side effects: the option check comes
// before the parse, the check for dropped blocks before a strategy file may be written, and the
// transformer's own check before an importer exists. Moving a stage forward can leave files behind
// for an import that is then refused.
Result<void> ImportTessaryCmdRunE(const Context& ctx) {
  const ImportTessaryOptions& opts = import_tessary_options;
  const lib::Logger log = lib::GetLogger(ctx);
  log.Debug("Import tessary command options", {{"import-strategy", opts.ImportStrategy}});
  KELVANE_CHECK(CheckLocalImportOptions(opts));

  KELVANE_TRY(ConfigPtr config, ParseTFConfiguration(ctx, opts));
  // Blocks the import would drop although they change the next plan stop it before anything,
  // the default strategy file included, is written.
  KELVANE_CHECK(EnsureImportSupported(ctx, transformer::CheckBlocksCarriedOver(ctx, *config)));
  // Tested before the next stage because LoadImportStrategy may write the default strategy file;
  // an interrupted run stops without creating it.
  KELVANE_CHECK(ctx.Err());
  log.Info("Generating import strategy");
  KELVANE_TRY(strategy::ImportStrategy loaded, LoadImportStrategy(ctx, opts, *config));
  log.Info("Using strategy to import tf code", {{"strategy", loaded.Name}});

  // An interrupt stops the run between its stages; the import steps check on their own.
  KELVANE_CHECK(ctx.Err());
  KELVANE_TRY(auto graph, AnalyzeHCLBlocks(ctx, *config));
  KELVANE_CHECK(ctx.Err());
  KELVANE_TRY(auto t, NewTransformer(ctx, opts, config, graph, loaded));
  // This second check needs the finished transformer, so it cannot join the earlier one. It still
  // comes before NewImporter, and a refusal here opens no destination.
  KELVANE_CHECK(EnsureImportSupported(ctx, t->Supported()));
  KELVANE_TRY(auto target, NewImporter(ctx, opts, *config));

  // A given name wins. Otherwise a source directory ./terraform-project gives the name
  // terraform-project.
  const std::string iac_name =
      opts.TessaryName.empty() ? config->GetSourceDirBasename() : opts.TessaryName;
  KELVANE_TRY(auto metadata, RunImport(ctx, opts, *target, *t, iac_name));
  // Neither of the two steps from here on returns an error, so once RunImport has succeeded the
  // command succeeds.
  LogRelevantMetadata(ctx, metadata);
  SaveImportMetadataOutput(ctx, opts, metadata);
  return {};
}

std::unique_ptr<Command> NewImportTessaryCmd() {
  // Resets the static record in place. The flag setters below capture a reference to it and run
  // long after this function has returned, which works because the record lives as long as the
  // process.
  import_tessary_options = ImportTessaryOptions{};
  ImportTessaryOptions& opts = import_tessary_options;
  auto cmd = std::make_unique<Command>(
      "tessary", "Import Terraform from a directory into a Varnex Tessary", kLongText);
  cmd->example = kExample;
  cmd->silence_usage = true;
  cmd->args = SourceDirArgs();

  FlagSet& flags = cmd->PersistentFlags();
  flags.String("tessary-cloud-provider", 0, &opts.TessaryCloudProvider, "aws",
               "Cloud provider for the Tessary (e.g., gcp, aws, azure)");
  flags.String("tessary-name", 0, &opts.TessaryName, "",
               "Name of the Tessary to import into (if not specified, the base name of the "
               "directory containing the TF source files will be used)");
  flags.String("input-tf-source-dir", 0, &opts.InputTFSourceDir, ".",
               "Directory containing the TF source files to import; Defaults to the current "
               "directory");
  flags.StringSlice("environment-files", 0, &opts.EnvironmentFiles, {},
                    "Additional comma-separated tfvars files to import explicitly (merged with "
                    "auto-discovered env/*.tfvars)");
  Flag& local_import = flags.Bool("local-import", 0, &opts.LocalImport, false,
                                  "Enable local import mode (for testing purposes)");
  Flag& local_import_dir = flags.String("local-import-dir", 0, &opts.LocalImportDir, "",
                                        "Directory for local import mode (for testing purposes)");
  // Replaces the flag's setter, so it must store the text itself as well as note that the flag was
  // given. The string alone could not show that: its default is empty, the same as an empty value
  // typed by the user.
  local_import_dir.set = [&opts](const std::string& text) -> Result<void> {
    opts.LocalImportDir = text;
    opts.LocalImportDirGiven = true;
    return {};
  };
  flags.StringSlice("include-files", 0, &opts.IncludeFiles, {},
                    "List of comma separated files (relative to the input source dir or absolute "
                    "path) to include in the import (e.g., .terraform.version, , etc.)");
  flags.StringSlice("include-subdirs", 0, &opts.IncludeSubDirs, {},
                    "List of comma-separated subdirectories (relative to source dir or absolute "
                    "path) to include in import; not required for env/ auto-discovery");
  Flag& metadata_output =
      flags.String("metadata-output-file", 0, &opts.MetadataOutputFilePath, "",
                   "Path to the file where import run output metadata will be saved (e.g., "
                   "/tmp/import_metadata.json); if not specified, metadata will not be saved");
  Flag& import_strategy =
      flags.String("import-strategy", 0, &opts.ImportStrategy, "v4",
                   "Import strategy to use (valid values: v3, v4) (default: v4)");
  import_strategy.type = "tessary-import-strategy";
  // Replaces the plain setter with one that validates first. On a bad value the option keeps what
  // it held, and the error surfaces during flag parsing, before the run starts.
  import_strategy.set = [&opts](const std::string& text) -> Result<void> {
    if (!IsValidImportStrategy(text)) return Fail("{}", kInvalidImportStrategy);
    opts.ImportStrategy = text;
    return {};
  };
  flags.String("import-strategy-file", 0, &opts.ImportStrategyFile, "",
               "Import strategy JSON file path (optional); if not provided, "
               "<input-tf-source-dir>/.varnex/import-strategy.json will be used when present");
  // These references were taken while more flags were still being added, so this relies on FlagSet
  // keeping its flags at fixed addresses. Hiding them does not disable them: their setters and the
  // code that reads their values stay in use.
  for (Flag* hidden : {&local_import, &local_import_dir, &metadata_output, &import_strategy}) {
    hidden->Hide();
  }

  // Captures nothing and reads the record at run time, after the flags have been applied. The
  // options are logged before the run, so they appear in the log even when its first check fails.
  cmd->run = [](CommandRun& run) -> Result<void> {
    const ImportTessaryOptions& o = import_tessary_options;
    const lib::Logger log = lib::GetLogger(run.ctx);
    log.Info("Import tf config command options",
             {{"tessary_cloud_provider", o.TessaryCloudProvider},
              {"input_tf_source_dir", o.InputTFSourceDir}});
    return log.ErrorIfFailed("Failed to run import tessary command", ImportTessaryCmdRunE(run.ctx));
  };
  return cmd;
}

}  // namespace kelvane::cli
