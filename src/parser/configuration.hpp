#pragma once

// TFConfiguration: a parsed Terraform source directory, as every later stage reads it.
//
// Made only by TFParser::Parse (parser.hpp), handed out as std::shared_ptr<TFConfiguration>
// and owned by the command run. After the parse the blocks never change; the environments may
// be changed through GetEnvironments() (the v4 transformer writes the root backend into one).
// One thread; nothing is locked.
//
// Blocks (blocks.hpp) are kept in one list per kind, in the order of the .tf files (byte order
// of their names) and, inside a file, in source order. The values of one locals block and the
// attributes of one terraform block come in name order; the nested blocks of a terraform block
// follow its attributes in source order. Blocks with equal addresses all stay.
//
// Operations:
//   ResourceHCLBlocks() DataHCLBlocks() ModuleCallHCLBlocks() ProviderHCLBlocks()
//   VariableHCLBlocks() LocalsHCLBlocks() OutputHCLBlocks() TerraformHCLBlocks()
//   MovedHCLBlocks() UnclassifiedHCLBlocks()
//                          the stored list of each kind, for reading
//   IterTFBlocks(visit)    visits (address, block) for every block, kinds in this order:
//                          unclassified, resource, data, module call, provider, variable,
//                          local value, output, terraform item, moved; stops when `visit`
//                          returns false
//   IterSharedTFBlocks(visit)
//                          the same, each block by shared pointer, for keeping it
//   FindTFBlock(address)   the first block in iteration order with that address (a copy)
//   LookupTFBlock(address) the same block in place, or nullptr; constant time
//   RootBackendBlock()     the first terraform item that is a backend block, or nullptr
//   TFBlocksCount()        the number of blocks (each local value and terraform item is one)
//   TFBlocksPresent()      TFBlocksCount() > 0 (unclassified blocks count)
//   FetchContentFromRange(range)
//                          the source bytes under a range of a parsed file (a .tf file or a
//                          synthetic text of a local value or terraform item)
//   GetEnvironments()      the environments by name (the map itself, not a copy)
//   TFEnvironmentsPresent()
//   GetExtraFiles(ctx)     the include files and the files under the include sub-directories,
//                          opened anew on every call; the caller owns them
//   GetSourceAbsolutePath() GetSourceDirBasename()
//   InspectionReport(verbose)
//                          the human-readable summary printed by `import inspect`
//   Validate()             at most one state backend across all files

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "hcl/parser.hpp"
#include "parser/address.hpp"
#include "parser/blocks.hpp"
#include "parser/environments.hpp"
#include "parser/extra_files.hpp"
#include "parser/scan.hpp"

namespace kelvane::parser {

class TFParser;

class TFConfiguration {
 public:
  using Visitor = std::function<bool(const HCLBlockAddress&, const TFHCLBlock&)>;

  TFConfiguration(const TFConfiguration&) = delete;
  TFConfiguration& operator=(const TFConfiguration&) = delete;

  const parser::ResourceHCLBlocks& ResourceHCLBlocks() const { return resources_; }
  const parser::DataHCLBlocks& DataHCLBlocks() const { return data_; }
  const parser::ModuleCallHCLBlocks& ModuleCallHCLBlocks() const { return module_calls_; }
  const parser::ProviderHCLBlocks& ProviderHCLBlocks() const { return providers_; }
  const parser::VariableHCLBlocks& VariableHCLBlocks() const { return variables_; }
  const parser::LocalHCLBlocks& LocalsHCLBlocks() const { return locals_; }
  const parser::OutputHCLBlocks& OutputHCLBlocks() const { return outputs_; }
  const parser::TerraformHCLBlocks& TerraformHCLBlocks() const { return terraform_; }
  const parser::MovedHCLBlocks& MovedHCLBlocks() const { return moved_; }
  const parser::UnClassifiedHCLBlocks& UnclassifiedHCLBlocks() const { return unclassified_; }

  using SharedBlock = std::shared_ptr<const TFHCLBlock>;
  using SharedVisitor = std::function<bool(const HCLBlockAddress&, const SharedBlock&)>;

  // The visited blocks and addresses are made once, on the first visit or look-up after the
  // last block was added, and shared by every later one: a visitor or a caller of
  // LookupTFBlock may keep references to them as long as the configuration lives.
  void IterTFBlocks(const Visitor& visit) const;
  void IterSharedTFBlocks(const SharedVisitor& visit) const;
  std::optional<TFHCLBlock> FindTFBlock(const HCLBlockAddress& address) const;
  const TFHCLBlock* LookupTFBlock(const HCLBlockAddress& address) const;
  const TerraformHCLBlock* RootBackendBlock() const { return terraform_.RootBackendBlock(); }
  size_t TFBlocksCount() const;
  bool TFBlocksPresent() const { return TFBlocksCount() > 0; }

  // The bytes stay valid as long as the configuration. Fails with "no content found for the
  // given range <range>" or "range <range> is not within the bounds of the file <name>".
  Result<std::string_view> FetchContentFromRange(const hcl::Range& range) const;
  // The same for a range of a parsed tree, whose lines and columns are only worked out for the
  // error.
  Result<std::string_view> FetchContentFromRange(const hcl::SourceRange& range) const;

  TFEnvironments& GetEnvironments() { return environments_; }
  const TFEnvironments& GetEnvironments() const { return environments_; }
  bool TFEnvironmentsPresent() const { return !environments_.empty(); }

  Result<ExtraFileMap> GetExtraFiles(const Context& ctx) const;

  const std::string& GetSourceAbsolutePath() const { return scanner_.source_absolute_path; }
  std::string GetSourceDirBasename() const;

  std::string InspectionReport(bool verbose) const;

  // Fails with "invalid terraform configuration: found N backend blocks in source files [a.tf,
  // b.tf]; only one state backend is allowed".
  Result<void> Validate() const;

 private:
  friend class TFParser;
  explicit TFConfiguration(DirScanner scanner) : scanner_(std::move(scanner)) {}

  // Calls `fn` with every stored block in iteration order until it returns false.
  template <typename Fn>
  void VisitStored(Fn&& fn) const;

  // Every block in iteration order with its address, and the position of the first block of
  // each address.
  struct BlockIndex {
    std::vector<std::pair<HCLBlockAddress, SharedBlock>> blocks;
    std::unordered_map<HCLBlockAddress, size_t> first;
  };
  const BlockIndex& Index() const;

  // Block parsing (block_parser.cpp).
  // Reads and parses the files at `paths` into the file cache, several at once (ParseTFFile
  // then finds them there).
  void PreParseTFFiles(const std::vector<std::string>& paths) { cache_.ParseFiles(paths); }
  Result<void> ParseTFFile(const Context& ctx, const std::string& path);
  Result<void> ParseTFBytes(const Context& ctx, const std::string& path, std::string bytes);
  // `file` owns the tree of the blocks it gives: every block stored keeps it.
  Result<void> AddBlocks(const Context& ctx, const std::shared_ptr<const hcl::File>& file);
  Result<void> AddBlock(const Context& ctx, const std::shared_ptr<const hcl::File>& file,
                        const hcl::Block& block, const std::string& source_file);
  Result<void> AddModuleBlock(const Context& ctx, const std::shared_ptr<const hcl::File>& file,
                              const hcl::Block& block, const std::string& source_file);
  Result<void> AddLocalsBlock(const Context& ctx, const hcl::Block& block,
                              const std::string& source_file);
  Result<void> AddTerraformBlock(const Context& ctx, const hcl::Block& block,
                                 const std::string& source_file);
  Result<nlohmann::json> ModuleConfiguration(const Context& ctx, const hcl::Block& block,
                                             const std::string& name);
  // "TYPE {\n  NAME = EXPR\n}\n" for one attribute of a locals or terraform block; `what`
  // names the block in the failure.
  Result<std::shared_ptr<const std::string>> SyntheticAttributeText(const hcl::Attribute& attribute,
                                                                    std::string_view block_type,
                                                                    std::string_view what) const;
  // The single block of a parsed synthetic text, with the file that owns it.
  struct SyntheticBlock {
    std::shared_ptr<const hcl::File> file;
    const hcl::Block* block;
  };
  // Parses a synthetic one-item text under a name no other item uses, and gives its block.
  Result<SyntheticBlock> ParseSyntheticBlock(std::string_view base_name, std::string text,
                                             const std::string& source_file,
                                             std::string_view count_error);

  // Environments (environment_reader.cpp).
  Result<void> ParseEnvironmentsFromDefaultEnvSubdir(const Context& ctx);
  Result<void> ParseEnvironmentFromTFVarsFile(const Context& ctx, const std::string& path);
  Result<void> ParseEnvironmentFromBackendFile(const Context& ctx, const std::string& path);

  DirScanner scanner_;
  hcl::FileCache cache_;
  // How many synthetic texts were named from each base name, to keep their names apart.
  std::map<std::string, int, std::less<>> synthetic_names_;

  parser::UnClassifiedHCLBlocks unclassified_;
  parser::ResourceHCLBlocks resources_;
  parser::DataHCLBlocks data_;
  parser::ModuleCallHCLBlocks module_calls_;
  parser::ProviderHCLBlocks providers_;
  parser::VariableHCLBlocks variables_;
  parser::LocalHCLBlocks locals_;
  parser::OutputHCLBlocks outputs_;
  parser::TerraformHCLBlocks terraform_;
  parser::MovedHCLBlocks moved_;

  TFEnvironments environments_;

  // Made on demand from the lists above and dropped whenever a block is added (one thread).
  mutable std::unique_ptr<const BlockIndex> index_;
};

}  // namespace kelvane::parser
