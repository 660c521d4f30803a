#include "cli/import_cmd.hpp"

#include "cli/import_environments.hpp"
#include "cli/import_inspect.hpp"
#include "cli/import_strategy_cmd.hpp"
#include "cli/import_tessary.hpp"

namespace kelvane::cli {
namespace {

// The root's server options, kept for the commands that reach the platform.
utils::ServerOpts* import_server_opts = nullptr;

}  // namespace

utils::ServerOpts& ImportServerOpts() { return *import_server_opts; }

std::unique_ptr<Command> NewImportCmd(utils::ServerOpts& server_opts) {
  import_server_opts = &server_opts;
  auto cmd = std::make_unique<Command>("import", "Import TF code into Varnex");
  // In this order: inspect, strategy, tessary, environments.
  cmd->AddCommand(NewImportInspectCmd());
  cmd->AddCommand(NewImportStrategyCmd());
  cmd->AddCommand(NewImportTessaryCmd());
  cmd->AddCommand(NewImportEnvironmentsCmd());
  return cmd;
}

void AddImportCommands(Command& root, utils::ServerOpts& server_opts) {
  root.AddCommand(NewImportCmd(server_opts));
}

}  // namespace kelvane::cli
