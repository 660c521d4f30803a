#pragma once

// The `import strategy` group with its two commands:
//   generate  builds the default strategy (or, with the hidden --randomize, a random one) for the
//             configuration in --input-tf-source-dir, writes it to --output-strategy-file (default
//             <source-dir>/.varnex/import-strategy.json) and prints it;
//   validate  reads --import-strategy-file (default <source-dir>/.varnex/import-strategy.json
//             when present) and checks it against the configuration.
// The `import` group adds NewImportStrategyCmd() as its child.

#include <memory>
#include <ostream>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"

namespace kelvane::cli {

std::unique_ptr<Command> NewImportStrategyCmd();
std::unique_ptr<Command> NewImportStrategyGenerateCmd();
std::unique_ptr<Command> NewImportStrategyValidateCmd();

// The runs after the option log line, over the options of the last constructed command.
Result<void> ImportStrategyGenerateCmdRunE(const Context& ctx, std::ostream& out);
Result<void> ImportStrategyValidateCmdRunE(const Context& ctx, std::ostream& out);

}  // namespace kelvane::cli
