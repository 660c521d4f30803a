#pragma once

// `import tessary`: the whole import of a Terraform source directory. It parses and validates
// the configuration, settles the import strategy (the file named by --import-strategy-file,
// else <source-dir>/.varnex/import-strategy.json, else a generated default written there),
// analyses the blocks, builds the transformer (--import-strategy v3 or v4) and the importer,
// and drives the import through the ImportRunner. With the hidden --local-import the result is
// written into --local-import-dir; otherwise into a Tessary on the platform (NewVarnexImporter,
// importer/platform_importer.hpp). The run's metadata is logged and, with the hidden
// --metadata-output-file, saved as JSON (a failure to save is only a warning).

#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"

namespace kelvane::cli {

// The values of --import-strategy.
inline constexpr std::string_view kInvalidImportStrategy = "invalid tessary import strategy";
bool IsValidImportStrategy(std::string_view value);

std::unique_ptr<Command> NewImportTessaryCmd();

// The run after the option log line, over the options of the last constructed command.
Result<void> ImportTessaryCmdRunE(const Context& ctx);

}  // namespace kelvane::cli
