#pragma once

// Seam between the root command and the `import` command family. The root calls
// AddImportCommands once, after declaring its own options and before `version`; the function
// adds the `import` group (with inspect, strategy generate/validate, tessary and environments)
// under the root. `server_opts` is the process's one record: the root pre-run fills it before any
// command runs, so commands read it in their run functions, never while being built; the same
// holds for the settings, which the settings step reads before any command runs.

#include <memory>

#include "cli/command.hpp"
#include "cli/settings.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::cli {

void AddImportCommands(Command& root, utils::ServerOpts& server_opts, const Settings& settings);

// The `import` group over the process's server options and settings, which it keeps for its
// commands.
std::unique_ptr<Command> NewImportCmd(utils::ServerOpts& server_opts, const Settings& settings);

// The commands that read a source directory take it from --input-tf-source-dir, never from a
// positional argument, which they refuse (NoPositionalArgs) with this advice; `environments`,
// which reads the current directory, says so instead.
ArgsValidator SourceDirArgs();
ArgsValidator CurrentDirArgs();

// The server options and the settings given to NewImportCmd (read them in run functions only).
utils::ServerOpts& ImportServerOpts();
const Settings& ImportSettings();

}  // namespace kelvane::cli
