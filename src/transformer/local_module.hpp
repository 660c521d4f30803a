#pragma once

// Local modules: the modules that an import publishes before it writes module calls.
//
// A LocalModule is either a generated module (one wrapped resource, data block or module call;
// named by the block address) or the files of a local-path module directory kept at the root
// (named after the directory). Its files are "main.tf", "variables.tf" and "outputs.tf" (each
// only when not empty) plus any other files under "/"-separated relative paths: text, or a file
// on disk copied chunk by chunk when the module is written or packed (ModuleFile).
//
// LocalModuleRef binds a module to the block addresses whose module calls use it;
// LocalModulesIndex maps module name to reference, RemoteModulesIndex maps the address of a
// remote module call kept at the root to its source and version.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/output_file.hpp"
#include "parser/address.hpp"
#include "parser/module_call.hpp"
#include "transformer/module_tree.hpp"

namespace kelvane::transformer {

inline constexpr std::string_view kMainTFFileName = "main.tf";
inline constexpr std::string_view kVariablesTFFileName = "variables.tf";
inline constexpr std::string_view kOutputsTFFileName = "outputs.tf";

class LocalModule {
 public:
  explicit LocalModule(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }

  // The generated files' buffers, filled while the module is built.
  std::string& MainTF() { return main_tf_; }
  std::string& VariablesTF() { return variables_tf_; }
  std::string& OutputsTF() { return outputs_tf_; }
  const std::string& MainTF() const { return main_tf_; }
  const std::string& VariablesTF() const { return variables_tf_; }
  const std::string& OutputsTF() const { return outputs_tf_; }

  // Other files by relative path.
  const std::map<std::string, ModuleFile>& ExtraFiles() const { return extra_files_; }
  void AddExtraFile(std::string rel_path, std::string bytes);
  // A file whose content is that of the file `source` on disk, read when the module is written.
  void AddFileCopy(std::string rel_path, std::string source);

  // Every file of the module by relative path: the extra files, then "main.tf",
  // "variables.tf" and "outputs.tf" when their buffers are not empty (a generated file wins
  // over an extra file of the same path). The views point into this module's own buffers and
  // stay valid while the module lives unchanged.
  std::map<std::string, base::FileContent> RelPathToFiles() const;

  // The files above as a ZIP archive in standard Base64; the module is unchanged, so this can
  // be called more than once. Fails with "failed to base64 encode zip for block <name>: ...".
  Result<std::string> Base64EncodedBlob() const;

  // Adds every file of the module directory `dir` and of the directories outside it that its
  // module calls reach (ReadModuleTree, with the configuration's `source_dir`) under its path
  // relative to the module, with "<prefix>/" in front when `prefix` is not empty. Gives the
  // directories outside `dir` that were carried along.
  Result<std::vector<std::string>> ImportModuleFilesFromDir(const Context& ctx,
                                                            const std::string& dir,
                                                            const std::string& source_dir,
                                                            std::string_view prefix);

 private:
  std::string name_;
  std::string main_tf_;
  std::string variables_tf_;
  std::string outputs_tf_;
  std::map<std::string, ModuleFile> extra_files_;
};

class LocalModuleRef {
 public:
  LocalModuleRef(std::shared_ptr<LocalModule> module, std::vector<parser::HCLBlockAddress> addrs)
      : module_(std::move(module)), block_addresses_(std::move(addrs)) {}

  LocalModule& Module() { return *module_; }
  const LocalModule& Module() const { return *module_; }

  // The module's operations, forwarded.
  const std::string& Name() const { return module_->Name(); }
  std::map<std::string, base::FileContent> RelPathToFiles() const {
    return module_->RelPathToFiles();
  }
  Result<std::string> Base64EncodedBlob() const { return module_->Base64EncodedBlob(); }

  // The blocks whose module calls use this module: one for a generated module, every module
  // call on the same directory (in configuration order) for a local-path module.
  const std::vector<parser::HCLBlockAddress>& BlockAddresses() const { return block_addresses_; }
  void AddBlockAddress(parser::HCLBlockAddress address) {
    block_addresses_.push_back(std::move(address));
  }

 private:
  std::shared_ptr<LocalModule> module_;
  std::vector<parser::HCLBlockAddress> block_addresses_;
};

// Module name -> module and its block addresses.
using LocalModulesIndex = std::unordered_map<std::string, LocalModuleRef>;

// Address of a remote module call kept at the root -> its source and version as written.
using RemoteModulesIndex = std::unordered_map<parser::HCLBlockAddress, parser::TFModuleSource>;

}  // namespace kelvane::transformer
