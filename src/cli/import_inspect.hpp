#pragma once

// `import inspect`: parses the configuration in --input-tf-source-dir (with the environments of
// its env sub-directory and the --environment-files) and prints the inspection report, the
// verbose form under --verbose. A directory without blocks is refused. The `import` group adds
// NewImportInspectCmd() as its first child.

#include <memory>
#include <ostream>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"

namespace kelvane::cli {

std::unique_ptr<Command> NewImportInspectCmd();

// The run after the option log line, over the options of the last constructed command.
Result<void> ImportInspectCmdRunE(const Context& ctx, std::ostream& out);

}  // namespace kelvane::cli
