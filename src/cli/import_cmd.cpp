#include "cli/import_cmd.hpp"

namespace kelvane::cli {

// The `import` group; its sub-commands are added as they are built.
void AddImportCommands(Command& root, utils::ServerOpts& /*server_opts*/) {
  root.AddCommand(std::make_unique<Command>("import", "Import TF code into Varnex"));
}

}  // namespace kelvane::cli
