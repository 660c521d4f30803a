/*
 * Parses a Terraform source directory and prints a report on what it holds. The builder resets one
 * file-level options record and points the flags at it. After flag parsing, the run lambda logs
 * the options and calls ImportInspectCmdRunE with the command's output stream. That function reads
 * the same record, so the options travel through shared state and not through arguments.
 */
#include "cli/import_inspect.hpp"

#include <string>
#include <vector>

#include "cli/import_cmd.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"

namespace kelvane::cli {
namespace {

// The initial values are repeated as defaults in the flag declarations below; change both
// together.
struct ImportInspectOptions {
  std::string InputTFSourceDir = ".";
  std::vector<std::string> EnvironmentFiles;
  bool Verbose = false;
};

// One record for the process, reset whenever the command is built.
ImportInspectOptions import_inspect_options;

constexpr const char* kInspectLongText =
    "Inspect Terraform configuration from a source directory and print a human-readable "
    "summary.\n"
    "- Environments are auto-discovered from <source-dir>/env/*.tfvars and matching "
    "<source-dir>/env/<env>_backend.tf files.\n"
    "- Use --environment-files to include additional tfvars files explicitly.";

}  // namespace

Result<void> ImportInspectCmdRunE(const Context& ctx, std::ostream& out) {
  const ImportInspectOptions& opts = import_inspect_options;
  auto tf_parser = parser::NewTFParser({parser::WithBaseDirectory(opts.InputTFSourceDir),
                                        parser::WithEnvironmentFiles(opts.EnvironmentFiles)});
  auto config = tf_parser->Parse(ctx);
  if (!config) {
    lib::GetLogger(ctx).Error("Failed to parse TF files", {{"directory", opts.InputTFSourceDir},
                                                           lib::ErrorAttr(config.error())});
    return Fail(config.error());
  }
  // Parsing a directory without Terraform blocks is not an error in itself, so the empty case is
  // tested here. The message names the base name of the directory, not the path as typed.
  if (!(*config)->TFBlocksPresent()) {
    return Fail("no Terraform files found in the specified directory: {}",
                tf_parser->GetSourceDirBasename());
  }
  out << (*config)->InspectionReport(opts.Verbose);
  // A buffered stream may meet a full disk or a closed pipe only when its buffer is written out.
  // Without the flush before the test, a cut-off report could count as success.
  out.flush();
  if (!out) {
    return FailWrap(MakeError("write error on the output stream"),
                    "failed to write inspection output");
  }
  return {};
}

std::unique_ptr<Command> NewImportInspectCmd() {
  import_inspect_options = ImportInspectOptions{};
  ImportInspectOptions& opts = import_inspect_options;
  auto cmd = std::make_unique<Command>(
      "inspect", "Inspect Terraform configuration and print metadata", kInspectLongText);
  cmd->args = SourceDirArgs();
  FlagSet& flags = cmd->PersistentFlags();
  flags.String("input-tf-source-dir", 0, &opts.InputTFSourceDir, ".",
               "Directory containing the TF source files to inspect");
  flags.StringSlice("environment-files", 0, &opts.EnvironmentFiles, {},
                    "Additional comma-separated tfvars files to inspect explicitly (merged with "
                    "auto-discovered env/*.tfvars)");
  flags.Bool("verbose", 'v', &opts.Verbose, false, "Print verbose inspection output");
  // The lambda captures nothing and looks the record up when it runs, by which time the flags have
  // filled it.
  cmd->run = [](CommandRun& run) -> Result<void> {
    const ImportInspectOptions& o = import_inspect_options;
    lib::Logger log = lib::GetLogger(run.ctx);
    log.Info("Inspect tf config command options", {{"input_tf_source_dir", o.InputTFSourceDir},
                                                   {"environment_files", o.EnvironmentFiles},
                                                   {"verbose", o.Verbose}});
    return log.ErrorIfFailed("Failed to run import inspect command",
                             ImportInspectCmdRunE(run.ctx, run.out));
  };
  return cmd;
}

}  // namespace kelvane::cli
