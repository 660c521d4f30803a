/*
 * Generates import strategies for a Terraform source directory and checks existing ones against
 * it. Both commands start with ParseSourceDir and end with WriteOutput. Between the two,
 * `generate` builds a strategy and writes it to a file, while `validate` locates a strategy file,
 * reads it and tests it against the parsed configuration. Their options live in two separate
 * file-level records, so building one command does not reset the other's values.
 */
#include "cli/import_strategy_cmd.hpp"

#include <memory>
#include <string>

#include "base/strings.hpp"
#include "cli/import_cmd.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"
#include "strategy/import_strategy.hpp"
#include "strategy/write_target.hpp"

namespace kelvane::cli {
namespace {

struct StrategyGenerateOptions {
  std::string InputTFSourceDir = ".";
  std::string OutputStrategyFile;
  bool Randomize = false;
};

// An empty ImportStrategyFile means the user named none; the path is then worked out from the
// source directory during the run.
struct StrategyValidateOptions {
  std::string InputTFSourceDir = ".";
  std::string ImportStrategyFile;
};

// One record per command for the process, reset whenever its command is built.
StrategyGenerateOptions strategy_generate_options;
StrategyValidateOptions strategy_validate_options;

// The configuration in `source_dir`; a directory without any block is refused.
Result<std::shared_ptr<parser::TFConfiguration>> ParseSourceDir(const Context& ctx,
                                                                const std::string& source_dir) {
  // Just the base directory is set: neither command has a flag for environment files or for
  // further includes.
  auto tf_parser = parser::NewTFParser({parser::WithBaseDirectory(source_dir)});
  KELVANE_TRY(auto config, tf_parser->Parse(ctx));
  if (!config->TFBlocksPresent()) {
    return Fail("no Terraform files found in the specified directory: {}",
                tf_parser->GetSourceDirBasename());
  }
  return config;
}

Result<void> WriteOutput(std::ostream& out, std::string_view text) {
  out << text;
  // Flushing first brings a delayed write error to light, so that the stream test below covers the
  // whole text.
  out.flush();
  if (!out)
    return FailWrap(MakeError("write error on the output stream"),
                    "failed to write command output");
  return {};
}

}  // namespace

// The file is written before the text is printed. If the check or the write fails, the command
// returns the error and prints nothing to `out`; if printing fails, the file is already in place.
Result<void> ImportStrategyGenerateCmdRunE(const Context& ctx, std::ostream& out) {
  const StrategyGenerateOptions& opts = strategy_generate_options;
  KELVANE_TRY(auto config, ParseSourceDir(ctx, opts.InputTFSourceDir));

  strategy::ImportStrategy generated =
      opts.Randomize ? strategy::NewRandomStrategy(ctx, *config)
                     : strategy::NewLocalModulesAtRootRemoteModulesNestedStrategy(ctx, *config);
  std::string text = generated.ToJson();

  // Trimming serves this test alone. A value of two blanks counts as not given and selects the
  // default path, while " out.json" is used exactly as typed, with its leading blank.
  const bool default_path = base::TrimSpace(opts.OutputStrategyFile).empty();
  std::string path = default_path ? strategy::DefaultImportStrategyFile(opts.InputTFSourceDir)
                                  : opts.OutputStrategyFile;
  // The source directory goes along only with the default path, which is derived from it. For a
  // path the user named, the first argument is an empty view.
  auto written = strategy::CheckStrategyWriteTarget(
      default_path ? std::string_view(opts.InputTFSourceDir) : std::string_view(), path);
  // The write runs only when the check passed. Both results share one variable, so a refused
  // target and a failed write are reported with the same wording and the path.
  if (written) written = generated.WriteToFile(path);
  if (!written) {
    return FailWrap(written.error(), "failed to write import strategy file {}", path);
  }
  return WriteOutput(out, text + "\n");
}

Result<void> ImportStrategyValidateCmdRunE(const Context& ctx, std::ostream& out) {
  const StrategyValidateOptions& opts = strategy_validate_options;
  KELVANE_TRY(auto config, ParseSourceDir(ctx, opts.InputTFSourceDir));

  KELVANE_TRY(std::string path, strategy::ResolveImportStrategyFilePath(opts.ImportStrategyFile,
                                                                        opts.InputTFSourceDir));
  // An empty path is how the resolver says that no file was named and none was found; it is a
  // success value, so KELVANE_TRY lets it through. The message then names the default location
  // where a file would be picked up.
  if (path.empty()) {
    return Fail("import strategy file not found: provide --import-strategy-file or create {}",
                strategy::DefaultImportStrategyFile(opts.InputTFSourceDir));
  }
  KELVANE_TRY(strategy::ImportStrategy read, strategy::NewStrategyFromFile(ctx, path));
  // Reading the file and validating it are separate steps: a file that reads well can still fail
  // to match the configuration parsed above.
  if (auto valid = read.Validate(ctx, *config); !valid) {
    return FailWrap(valid.error(), "import strategy is invalid");
  }
  return WriteOutput(out, fmt::format("Import strategy is valid\n- strategy_name: {}\n- version: "
                                      "{}\n- assignments: {}\n- import_strategy_file: {}\n",
                                      read.Name, read.Version, read.AssignmentCount(), path));
}

std::unique_ptr<Command> NewImportStrategyGenerateCmd() {
  // Clears what an earlier build left behind before the flags take pointers into the record.
  strategy_generate_options = StrategyGenerateOptions{};
  StrategyGenerateOptions& opts = strategy_generate_options;
  auto cmd = std::make_unique<Command>(
      "generate", "Generate a sample import strategy for Terraform configuration");
  cmd->args = SourceDirArgs();
  FlagSet& flags = cmd->PersistentFlags();
  flags.String("input-tf-source-dir", 0, &opts.InputTFSourceDir, ".",
               "Directory containing the TF source files; Defaults to the current directory");
  flags.String("output-strategy-file", 0, &opts.OutputStrategyFile, "",
               "Path to write generated import strategy JSON (optional); defaults to "
               "<input-tf-source-dir>/.varnex/import-strategy.json");
  // Hidden from the help but still accepted; it selects NewRandomStrategy in the run.
  flags.Bool("randomize", 0, &opts.Randomize, false, "Randomize the import strategy").Hide();
  cmd->run = [](CommandRun& run) -> Result<void> {
    const StrategyGenerateOptions& o = strategy_generate_options;
    lib::Logger log = lib::GetLogger(run.ctx);
    log.Info("Generate import strategy command options",
             {{"input_tf_source_dir", o.InputTFSourceDir},
              {"output_strategy_file", o.OutputStrategyFile}});
    return log.ErrorIfFailed("Failed to run import strategy generate command",
                             ImportStrategyGenerateCmdRunE(run.ctx, run.out));
  };
  return cmd;
}

std::unique_ptr<Command> NewImportStrategyValidateCmd() {
  strategy_validate_options = StrategyValidateOptions{};
  StrategyValidateOptions& opts = strategy_validate_options;
  auto cmd = std::make_unique<Command>(
      "validate", "Validate an import strategy against Terraform configuration");
  cmd->args = SourceDirArgs();
  cmd->silence_usage = true;
  FlagSet& flags = cmd->PersistentFlags();
  flags.String("input-tf-source-dir", 0, &opts.InputTFSourceDir, ".",
               "Directory containing the TF source files");
  flags.String("import-strategy-file", 0, &opts.ImportStrategyFile, "",
               "Import strategy JSON file to validate (optional); defaults to "
               "<input-tf-source-dir>/.varnex/import-strategy.json when present");
  cmd->run = [](CommandRun& run) -> Result<void> {
    const StrategyValidateOptions& o = strategy_validate_options;
    lib::Logger log = lib::GetLogger(run.ctx);
    log.Info("Validate import strategy command options",
             {{"input_tf_source_dir", o.InputTFSourceDir},
              {"import_strategy_file", o.ImportStrategyFile}});
    // The flag has a default, so the directory is empty only when an empty value was typed, as in
    // `--input-tf-source-dir ""`. The help is then printed and no parse is tried.
    if (o.InputTFSourceDir.empty()) {
      log.Error("Input TF source directory is required");
      run.out << run.command.HelpText();
      return {};
    }
    // The error goes back to the entry point, which logs it; no failure line of our own.
    return ImportStrategyValidateCmdRunE(run.ctx, run.out);
  };
  return cmd;
}

// A pure group: it sets no run function or flags of its own and holds the two commands as
// children.
std::unique_ptr<Command> NewImportStrategyCmd() {
  auto cmd = std::make_unique<Command>("strategy", "Generate and validate import strategies");
  cmd->AddCommand(NewImportStrategyGenerateCmd());
  cmd->AddCommand(NewImportStrategyValidateCmd());
  return cmd;
}

}  // namespace kelvane::cli
