#pragma once

// The program's shell: the root command `kelvane` with its global options, the settings step,
// the root pre-run and the `version` command.
//
// Other commands hang under the root through AddImportCommands (import_cmd.hpp). They receive
// CommandRun (command.hpp): the context, positional arguments, and the output and error streams;
// log through lib::GetLogger(ctx); and return a Result: a failure prints "Error: …" (and the
// usage unless the command sets silence_usage), is logged at error level and ends the process
// with status 1.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"
#include "cli/settings.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::cli {

// The example address in the help of --url.
inline constexpr const char* kExampleBaseURL = "https://api.varnex.com";

class RootCommand {
 public:
  // Builds the tree: root options, settings bindings, `import` then `version`.
  explicit RootCommand(Environment env = Environment::Process());

  // Parses and runs; prints help, errors and usage. `err_fd` tells the logger whether the error
  // stream is a terminal.
  Result<void> Execute(const Context& ctx, const std::vector<std::string>& args, std::ostream& out,
                       std::ostream& err, int err_fd = -1);

  Command& command() { return *root_; }
  utils::ServerOpts& server_opts() { return server_opts_; }
  const Settings& settings() const { return settings_; }
  bool debug() const { return debug_; }
  bool mute() const { return mute_; }

 private:
  void DeclareOptions();
  void BindSettings();
  void InitConfig();
  Result<void> PreRun(CommandRun& run);
  // Fills server_opts_ from the merged settings ("failed to unmarshal server options: …"); the
  // base URL loses its trailing slashes.
  Result<void> GetCurrentVarnexContext();
  std::unique_ptr<Command> NewVersionCmd();

  Settings settings_;
  utils::ServerOpts server_opts_;
  bool debug_ = false;
  bool mute_ = false;
  bool verbose_ = false;
  int err_fd_ = -1;
  std::optional<Error> settings_file_error_;
  std::unique_ptr<Command> root_;
};

// The entry point: starts metrics, installs the terminal log handler, runs the tree with a
// context cancelled by SIGINT/SIGTERM, logs a failure and returns the exit status.
int Main(int argc, char** argv);

}  // namespace kelvane::cli
