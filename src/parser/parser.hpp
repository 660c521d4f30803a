#pragma once

// The front door of the parser: a command builds a TFParser from options and one call of
// Parse turns the Terraform source directory into a TFConfiguration (configuration.hpp).
//
//   auto parser = NewTFParser({WithBaseDirectory(dir), WithEnvironmentFiles(files)});
//   KELVANE_TRY(auto config, parser->Parse(ctx));
//
// Parse validates the source directory and every entry named by the options (entries are
// relative to the source directory; see scan.hpp), parses the .tf files directly inside the
// source directory in byte order of their names, then reads the environments: env/*.tfvars,
// env/*_backend.tf and the named environment files. A directory without .tf files gives a
// configuration without blocks, not a failure.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "parser/configuration.hpp"
#include "parser/scan.hpp"

namespace kelvane::parser {

class TFParser {
 public:
  // Each option overwrites one setting; a later option of the same kind replaces an earlier.
  using Option = std::function<void(ScanInputs&)>;

  explicit TFParser(const std::vector<Option>& options);

  // Fails with the first failure: "failed to create directory scanner for DIR: ..." for the
  // validation, "error scanning directory ...", "failed to parse HCL file ...", module and
  // terraform-item failures, and environment failures.
  Result<std::shared_ptr<TFConfiguration>> Parse(const Context& ctx);

  // As of the last Parse (empty before).
  const std::string& GetSourceAbsolutePath() const { return scanner_.source_absolute_path; }
  std::string GetSourceDirBasename() const;

  // Parses the given .tf texts (bare file names to content, taken in byte order of the names)
  // as if they were the files of `source_dir`, without reading the disk or the environments.
  // For tests of the stages that read a configuration.
  static Result<std::shared_ptr<TFConfiguration>> ParseSources(
      const Context& ctx, const std::string& source_dir,
      const std::vector<std::pair<std::string, std::string>>& files);

 private:
  ScanInputs inputs_;
  DirScanner scanner_;
};

std::shared_ptr<TFParser> NewTFParser(const std::vector<TFParser::Option>& options);

TFParser::Option WithBaseDirectory(std::string directory);
TFParser::Option WithEnvironmentFiles(std::vector<std::string> files);
TFParser::Option WithIncludeFiles(std::vector<std::string> files);
TFParser::Option WithIncludeSubDirs(std::vector<std::string> dirs);

}  // namespace kelvane::parser
