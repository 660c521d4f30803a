/*
 * Builds the `import` command group and keeps pointers to the caller's server options and
 * settings, which the commands' run functions read back through two accessors.
 */
#include "cli/import_cmd.hpp"

#include "cli/import_environments.hpp"
#include "cli/import_inspect.hpp"
#include "cli/import_strategy_cmd.hpp"
#include "cli/import_tessary.hpp"

namespace kelvane::cli {
namespace {

// The root's server options, kept for the commands that reach the platform, and its settings.
utils::ServerOpts* import_server_opts = nullptr;
const Settings* import_settings = nullptr;

}  // namespace

// Dereferences the pointer without a check, so NewImportCmd must have run first. The record stays
// the caller's and must outlive the commands.
utils::ServerOpts& ImportServerOpts() { return *import_server_opts; }
const Settings& ImportSettings() { return *import_settings; }

ArgsValidator SourceDirArgs() {
  return NoPositionalArgs("name the source directory with --input-tf-source-dir");
}

ArgsValidator CurrentDirArgs() {
  return NoPositionalArgs(
      "it reads the configuration in the current directory: run it there, and name the "
      "environment files with --environment-files");
}

std::unique_ptr<Command> NewImportCmd(utils::ServerOpts& server_opts, const Settings& settings) {
  // Both pointers are set before the children are built. A second call redirects the commands of
  // an earlier group too, as the pointers are shared.
  import_server_opts = &server_opts;
  import_settings = &settings;
  auto cmd = std::make_unique<Command>("import", "Import TF code into Varnex");
  // In this order: inspect, strategy, tessary, environments.
  cmd->AddCommand(NewImportInspectCmd());
  cmd->AddCommand(NewImportStrategyCmd());
  cmd->AddCommand(NewImportTessaryCmd());
  cmd->AddCommand(NewImportEnvironmentsCmd());
  return cmd;
}

void AddImportCommands(Command& root, utils::ServerOpts& server_opts, const Settings& settings) {
  root.AddCommand(NewImportCmd(server_opts, settings));
}

}  // namespace kelvane::cli
