/*
 * Creates environments in a Tessary from the configuration in the current directory. The builder
 * resets one file-level options record and binds the flags to it. The run lambda checks that
 * record for empty values and calls ImportEnvironmentsCmdRunE, which reads the same record. That
 * function parses the configuration, wraps it in a transformer and passes it to an import runner
 * over the platform importer.
 */
#include "cli/import_environments.hpp"

#include <string>
#include <vector>

#include "base/paths.hpp"
#include "cli/import_cmd.hpp"
#include "importer/import_runner.hpp"
#include "importer/platform_importer.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"
#include "transformer/transformer.hpp"

namespace kelvane::cli {
namespace {

struct ImportEnvironmentsOptions {
  std::vector<std::string> EnvironmentFiles;
  std::string TessaryName;
};

// One record for the process, reset whenever the command is built.
ImportEnvironmentsOptions import_environments_options;

}  // namespace

Result<void> ImportEnvironmentsCmdRunE(const Context& ctx) {
  const ImportEnvironmentsOptions& opts = import_environments_options;
  const lib::Logger log = lib::GetLogger(ctx);
  const auto cwd = base::paths::WorkingDirectory();
  if (!cwd) {
    Error err = base::Wrap(cwd.error(), "getwd");
    log.Error("Failed to get current working directory", {lib::ErrorAttr(err)});
    return Fail(err);
  }
  auto tf_parser = parser::NewTFParser(
      {parser::WithBaseDirectory(*cwd), parser::WithEnvironmentFiles(opts.EnvironmentFiles)});
  auto config = tf_parser->Parse(ctx);
  if (!config) {
    log.Error("Failed to parse TF files",
              {{"environment_files", opts.EnvironmentFiles}, lib::ErrorAttr(config.error())});
    return Fail(config.error());
  }
  // A parse can succeed and still yield no environments; that case ends here, before a transformer
  // or an importer is made.
  if (!(*config)->TFEnvironmentsPresent()) {
    log.Error("No environment files found");
    return Fail("no environment files found");
  }
  log.Info("Environments will be created",
           {{"number_of_environments", (*config)->GetEnvironments().size()}});
  // The two null arguments take the places that `import tessary` fills with its block graph and
  // its loaded strategy; neither is built here. The version is fixed, as this command has no flag
  // for it.
  auto t = transformer::NewTransformer(ctx, *config, nullptr, nullptr, transformer::kTransformerV3);
  if (!t) return FailWrap(t.error(), "failed to create transformer");

  log.Info("Importing tf environments");
  auto target = importer::NewVarnexImporter(&ImportServerOpts(), "aws");
  if (!target) {
    log.Error("Failed to create Varnex importer", {lib::ErrorAttr(target.error())});
    return Fail(target.error());
  }
  log.Info("Importing tf environments");
  // A failed import returns from here, so the success line below is logged only after the runner
  // succeeded.
  KELVANE_CHECK(log.ErrorIfFailed(
      "Failed to run Varnex importer",
      importer::ImportRunner(**target).ImportEnvironments(ctx, **t, opts.TessaryName)));
  log.Info("Successfully imported tf environments");
  return {};
}

std::unique_ptr<Command> NewImportEnvironmentsCmd() {
  // Drops the values of an earlier build. The flags keep pointers into this record, which is why
  // it has static storage and is not a local of this function.
  import_environments_options = ImportEnvironmentsOptions{};
  ImportEnvironmentsOptions& opts = import_environments_options;
  auto cmd = std::make_unique<Command>("environments", "Import environments into a Varnex Tessary");
  cmd->args = CurrentDirArgs();
  FlagSet& flags = cmd->PersistentFlags();
  flags.String("tessary-name", 0, &opts.TessaryName, "", "Varnex Tessary name").Require();
  flags
      .StringSlice("environment-files", 0, &opts.EnvironmentFiles, {},
                   "List of comma separated environment files (relative to the current "
                   "directory) to include in the import (e.g., prod.tfvars, dev.tfvars)")
      .Require();

  cmd->run = [](CommandRun& run) -> Result<void> {
    const ImportEnvironmentsOptions& o = import_environments_options;
    const lib::Logger log = lib::GetLogger(run.ctx);
    log.Info("Import environments command options",
             {{"tessary_name", o.TessaryName}, {"environment_files", o.EnvironmentFiles}});
    // The parser refuses missing options; these are given with empty values.
    if (o.TessaryName.empty() || o.EnvironmentFiles.empty()) {
      // With both values empty the Tessary name is the one reported, because it is tested first.
      log.Error(o.TessaryName.empty() ? "Tessary name is required"
                                      : "Environment files are required");
      run.out << run.command.HelpText();
      return {};
    }
    return log.ErrorIfFailed("Failed to run import environments command",
                             ImportEnvironmentsCmdRunE(run.ctx));
  };
  return cmd;
}

}  // namespace kelvane::cli
