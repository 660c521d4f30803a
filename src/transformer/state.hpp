#pragma once

// Internal to the transformer: what every step reads (the configuration, the graph and the
// root-assignment rule), the two rewrite rules, and the steps themselves as free functions.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyzer/graph.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "parser/configuration.hpp"
#include "strategy/import_strategy.hpp"
#include "transformer/rewrite.hpp"
#include "transformer/transformer.hpp"

namespace kelvane::transformer::internal {

// Decides whether a block is a module call kept at the root.
class RootAssignmentStrategy {
 public:
  virtual ~RootAssignmentStrategy() = default;
  virtual bool ToAssignAtRoot(const parser::TFHCLBlock& block) const = 0;
};

// v3: a local-path module call with a recorded directory stays at the root.
class LocalModuleRootAssignmentStrategy final : public RootAssignmentStrategy {
 public:
  bool ToAssignAtRoot(const parser::TFHCLBlock& block) const override;
};

// v4: the strategy's assignment for the block's address decides.
class ImportStrategyRootAssignmentStrategy final : public RootAssignmentStrategy {
 public:
  explicit ImportStrategyRootAssignmentStrategy(strategy::ImportStrategy strategy);
  bool ToAssignAtRoot(const parser::TFHCLBlock& block) const override;

 private:
  strategy::ImportStrategy strategy_;
  // False when no assignment puts a block at the root: then no block's address is needed.
  bool assigns_any_root_ = false;
};

struct WrappedBlock;

// What the step functions share; they hold it by shared pointer, so they outlive the
// Transformer that made them.
struct TransformState {
  std::shared_ptr<parser::TFConfiguration> config;
  std::shared_ptr<const analyzer::TFHCLGraph> graph;  // may be null
  std::shared_ptr<const RootAssignmentStrategy> root;
  std::optional<strategy::ImportStrategy> strategy;  // v4 only

  bool ToAssignAtRoot(const parser::TFHCLBlock& block) const { return root->ToAssignAtRoot(block); }
  // The analysed block, or nullptr (also when there is no graph).
  const analyzer::AnalyzedHCLBlock* Analyzed(const parser::HCLBlockAddress& address) const;

  // The rewritten wrapped blocks made so far (see WrappedBlockOf), by block address. The
  // blocks and their analysis never change, so a rewrite made for one step serves the others.
  // Filled by the steps, which run on one thread.
  struct WrappedEntry {
    hcl::SourceRange
        range;  // of the rewritten block, which another block may share the address with
    const analyzer::AnalyzedHCLBlock* analyzed = nullptr;
    std::shared_ptr<const WrappedBlock> wrapped;
  };
  mutable std::unordered_map<parser::HCLBlockAddress, WrappedEntry> wrapped_blocks;
};

using StatePtr = std::shared_ptr<const TransformState>;

// The blocks of the configuration by address; the first block in iteration order wins, as
// with TFConfiguration::FindTFBlock, but every look-up is constant time and copies nothing.
class BlockLookup {
 public:
  explicit BlockLookup(const parser::TFConfiguration& config);
  const parser::TFHCLBlock* Find(const parser::HCLBlockAddress& address) const;

 private:
  const parser::TFConfiguration& config_;
};

// The failure texts of resolving a block's references for one step; each takes the parent's
// address, then the referring block's address.
struct ReferenceMessages {
  std::string_view identifier_missing;
  std::string_view parent_missing;
  std::string_view output_missing;
};

// A reference of one block to a module call, data block or resource, with what replaces it.
struct ResolvedReference {
  parser::HCLBlockAddress parent_address;
  const parser::TFHCLBlock* parent = nullptr;
  std::string suggested_variable_name;
  std::string replacement;  // module.<identifier> or module.<identifier>.<output>
};

// The identifier of a block address at the destination, or nullptr when it has none.
using IdentifierOf = std::function<const std::string*(const parser::HCLBlockAddress&)>;

// The references of `analyzed` to other blocks in replacement order, each checked (identifier,
// parent in the graph, parent's output, parent in the configuration) and resolved.
Result<std::vector<ResolvedReference>> ResolveOtherBlockReferences(
    const TransformState& state, const BlockLookup& blocks,
    const analyzer::AnalyzedHCLBlock& analyzed, const IdentifierOf& identifier_of,
    const ReferenceMessages& messages);

// The rewrites of resolved references.
std::vector<ReferenceRewrite> RewritesOf(const std::vector<ResolvedReference>& references);

// The replacement of a reference to `parent` in another block's text: module.<identifier> when
// the parent stays at the root, else module.<identifier>.<output_name>.
std::string ReplacementFor(const TransformState& state, const parser::TFHCLBlock& parent,
                           std::string_view identifier, std::string_view output_name);

// The rewrites of a reference to `parent`: its reference text, and for a resource also the
// "resource."-prefixed form, both to `replacement`.
std::vector<ReferenceRewrite> RewritesFor(const parser::TFHCLBlock& parent,
                                          const std::string& replacement);

// The moved target rule: (old reference text, new address) of `block` under `identifier`.
std::pair<std::string, std::string> MovedTo(const TransformState& state,
                                            const parser::TFHCLBlock& block,
                                            std::string_view identifier);

// The source text of a block: from its type word to its closing brace.
Result<std::string_view> BlockText(const parser::TFConfiguration& config,
                                   const parser::BaseTFHCLBlock& block);

// Every name the import derives from a block is spelled as the HCL writer spells the texts it
// quotes (Unicode NFC): a module call's label and source go through the writer, while the
// module's directory, the depends_on of other calls, moved targets and rewritten references are
// raw text, and only one spelling makes them all name the same module. The names are derived
// by the three functions below, and only there.
//
// The module-call identifier of a block at the destination: a module call kept at the root keeps
// its label, every other block gets its address with every "." replaced by "_".
Result<std::string> ModuleCallIdentifier(const TransformState& state,
                                         const parser::TFHCLBlock& block,
                                         const parser::HCLBlockAddress& address);
// The name of a wrapped block's generated module: its address.
std::string GeneratedModuleName(const parser::HCLBlockAddress& address);
// The name of a local module directory kept at the root: the directory's base name.
std::string LocalDirectoryModuleName(std::string_view dir);

// A wrapped block's text as its generated module's "main.tf", with the outside values it
// really reads (each becomes a variable of the module and an input of its module call).
struct WrappedBlock {
  struct Use {
    parser::HCLBlockAddress address;  // the local value or block referred to
    std::string variable_name;        // the module variable that replaces it
  };
  std::string main_tf;
  std::vector<Use> locals;  // in local replacement order
  std::vector<Use> others;  // in other-block replacement order
};

// Rewrites `block` for its generated module: every whole reference to a local value or to
// another block becomes var.<suggested name>, a local-path module call gets the source
// "./module", and the block's own depends_on goes (its module call carries it).
Result<WrappedBlock> RewriteWrappedBlock(const TransformState& state,
                                         const parser::TFHCLBlock& block,
                                         const analyzer::AnalyzedHCLBlock& analyzed);

// RewriteWrappedBlock, made once per block and run (the local-modules step and the
// module-calls step both read it); `address` is the block's own.
Result<std::shared_ptr<const WrappedBlock>> WrappedBlockOf(
    const TransformState& state, const parser::TFHCLBlock& block,
    const parser::HCLBlockAddress& address, const analyzer::AnalyzedHCLBlock& analyzed);

// Steps.
Result<ModuleCallIndex> BuildModuleCallIndex(const TransformState& state,
                                             const BlockToModuleCallMetadata& metadata);
Result<LocalModulesIndex> BuildLocalModulesIndex(const Context& ctx, const TransformState& state);
RemoteModulesIndex BuildRemoteModulesIndex(const TransformState& state);
Result<Variables> BuildVariablesFile(const TransformState& state);
Result<LocalsBlock> BuildLocalsFile(const TransformState& state, const ModuleCallIndex& index);
Result<Outputs> BuildOutputsFile(const TransformState& state, const ModuleCallIndex& index);
Result<ProviderFile> BuildProviderFile(const TransformState& state, const ModuleCallIndex& index);
Result<TerraformBlocksFile> BuildTerraformBlocksFile(const Context& ctx,
                                                     const TransformState& state);
Result<MovedBlock> BuildMovedBlocksFile(const TransformState& state, const ModuleCallIndex& index);
Result<parser::TFEnvironments> EnvironmentsV3(const TransformState& state);
Result<parser::TFEnvironments> EnvironmentsV4(const Context& ctx, const TransformState& state);
Result<ExtraFiles> CollectExtraFiles(const Context& ctx, const TransformState& state);

// Writes `text` into a new temporary file of `pattern`; an empty text gives no file.
// `create_error` and `write_error` prefix the failures (empty: returned unchanged).
Result<std::optional<base::TempFile>> WriteGeneratedFile(std::string_view pattern,
                                                         std::string_view text,
                                                         std::string_view create_error,
                                                         std::string_view write_error);

}  // namespace kelvane::transformer::internal
