/*
 * Turns a directory, or a set of in-memory files, into a configuration. Options fill the scan
 * inputs at construction; a parse validates them into a scanner, lists the Terraform files, feeds
 * them to a new configuration and then adds the environments. The first failure ends the parse,
 * and no partly filled configuration is returned.
 */
#include "parser/parser.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "lib/logger.hpp"

namespace kelvane::parser {

TFParser::TFParser(const std::vector<Option>& options) {
  // Options run in the order given, so of two that set the same field the later one wins.
  for (const Option& option : options) option(inputs_);
}

std::shared_ptr<TFParser> NewTFParser(const std::vector<TFParser::Option>& options) {
  return std::make_shared<TFParser>(options);
}

TFParser::Option WithBaseDirectory(std::string directory) {
  return
      [directory = std::move(directory)](ScanInputs& inputs) { inputs.base_directory = directory; };
}

// Replaces the list and does not append to it. The option keeps its own copy, so it can be applied
// to several parsers.
TFParser::Option WithEnvironmentFiles(std::vector<std::string> files) {
  return [files = std::move(files)](ScanInputs& inputs) { inputs.environment_files = files; };
}

TFParser::Option WithIncludeFiles(std::vector<std::string> files) {
  return [files = std::move(files)](ScanInputs& inputs) { inputs.include_files = files; };
}

TFParser::Option WithIncludeSubDirs(std::vector<std::string> dirs) {
  return [dirs = std::move(dirs)](ScanInputs& inputs) { inputs.include_sub_dirs = dirs; };
}

// Rests on the scanner that Parse stores, so call it after a Parse whose inputs passed validation.
// ParseSources uses a scanner of its own and leaves this one alone.
std::string TFParser::GetSourceDirBasename() const {
  return base::paths::Base(scanner_.source_absolute_path);
}

Result<std::shared_ptr<TFConfiguration>> TFParser::Parse(const Context& ctx) {
  auto scanner = ValidateScanInputs(ctx, inputs_);
  if (!scanner) {
    lib::GetLogger(ctx).Error(
        "Failed to create directory scanner",
        {{"directory", inputs_.base_directory}, lib::ErrorAttr(scanner.error())});
    return FailWrap(scanner.error(), "failed to create directory scanner for {}",
                    inputs_.base_directory);
  }
  scanner_ = std::move(*scanner);
  // Refers into scanner_, which must not be reassigned while the rest of the parse uses it.
  const std::string& source_dir = scanner_.source_absolute_path;
  KELVANE_TRY(std::vector<std::string> tf_files, ScanDirectoryForTFFiles(ctx, source_dir));
  lib::GetLogger(ctx).Debug("Found Terraform files in the specified directory that will be scanned",
                            {{"terraform_files", tf_files}});

  // The scanner is not moved from, since source_dir and the environment loop below still read it.
  std::shared_ptr<TFConfiguration> config(new TFConfiguration(scanner_));
  std::vector<std::string> paths;
  paths.reserve(tf_files.size());
  for (const std::string& name : tf_files) paths.push_back(base::paths::Join({source_dir, name}));
  // The files are read and parsed together first; they are then taken in order from the cache,
  // so that log lines, blocks and the first error are those of a parse one file at a time.
  config->PreParseTFFiles(paths);
  for (const std::string& path : paths) {
    KELVANE_CHECK(ctx.Err());  // an interrupt stops the parse between files
    KELVANE_CHECK(config->ParseTFFile(ctx, path));
  }
  KELVANE_CHECK(config->ParseEnvironmentsFromDefaultEnvSubdir(ctx));
  for (const std::string& rel : scanner_.environment_files_rel_paths) {
    KELVANE_CHECK(
        config->ParseEnvironmentFromTFVarsFile(ctx, base::paths::Join({source_dir, rel})));
  }
  return config;
}

// Parses content passed in by the caller, without validating scan inputs or loading environments.
// Files are taken in name order whatever order they arrive in: "b.tf", "a.tf" parses "a.tf" first.
Result<std::shared_ptr<TFConfiguration>> TFParser::ParseSources(
    const Context& ctx, const std::string& source_dir,
    const std::vector<std::pair<std::string, std::string>>& files) {
  DirScanner scanner;
  scanner.source_absolute_path = base::paths::Clean(source_dir);
  std::shared_ptr<TFConfiguration> config(new TFConfiguration(std::move(scanner)));
  // A copy, because the caller's list is const while sorting and moving the contents out both
  // modify it.
  std::vector<std::pair<std::string, std::string>> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  for (auto& [name, content] : sorted) {
    // The path comes from the configuration because the local scanner has been moved from.
    KELVANE_CHECK(config->ParseTFBytes(
        ctx, base::paths::Join({config->GetSourceAbsolutePath(), name}), std::move(content)));
  }
  return config;
}

}  // namespace kelvane::parser
