#pragma once

// `import environments`: creates the environment profiles of the configuration in the current
// directory (with the environment files named by --environment-files) in an existing Tessary
// (--tessary-name), through the platform importer. Both options are required.

#include <memory>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"

namespace kelvane::cli {

std::unique_ptr<Command> NewImportEnvironmentsCmd();

// The run after the option checks, over the options of the last constructed command.
Result<void> ImportEnvironmentsCmdRunE(const Context& ctx);

}  // namespace kelvane::cli
