#pragma once

// The reference analysis: a parsed configuration into the analysed block graph (graph.hpp).
//
//   analyzer::Analyzer analyzer;
//   KELVANE_TRY(analyzer::TFHCLGraph graph, analyzer.AnalyzeHCLBlocks(ctx, *config));
//
// Every top-level block gets one analysed block. Each attribute of the block and of its nested
// blocks (to any depth) is walked; its traversals are resolved as references to variables
// (var.NAME), local values (local.KEY), module calls (module.NAME), data sources
// (data.TYPE.NAME), resources (TYPE.NAME or resource.TYPE.NAME), `depends_on` targets and
// providers (the `provider` and `providers` attributes); calls of the file functions and their
// literal paths are collected. Which of these a block is analysed for depends on its type word
// (BlockDependencyAnalyzerDecide). A reference that names a block the configuration does not
// declare fails the analysis, with the block and attribute named in the error:
//
//   failed to analyze block resource.aws_instance.web: failed to analyze variable dependency in
//   attribute resource.aws_instance.web.ami in block resource.aws_instance.web: variable
//   variable.ami_id not found in internal state
//
// Names that are not references to a block are passed over before any check of their form:
// the symbols of an enclosing for expression, and every root that is neither var, local, data,
// module, resource nor the type of a declared resource (count, each, self, path, terraform, a
// dynamic block's iterator, ...). The keys of a module call's `providers` map name the child
// module's providers and are not resolved. Blocks that no later step writes (the unclassified
// blocks: import, check, removed, ...) never fail the analysis: what cannot be resolved in them is
// passed over.
//
// The lower-level operations (AnalyzerIndex) are exposed for tests.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "analyzer/graph.hpp"
#include "analyzer/names.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "hcl/ast.hpp"
#include "lib/logger.hpp"
#include "parser/configuration.hpp"

namespace kelvane::analyzer {

class Analyzer {
 public:
  // The graph of `config`, or the first failure ("failed to analyze block %s: %w"). The graph
  // shares the parsed blocks and does not refer to `config` afterwards.
  Result<TFHCLGraph> AnalyzeHCLBlocks(const Context& ctx,
                                      const parser::TFConfiguration& config) const;
};

// Which kinds of reference the analysis of one block looks for.
struct BlockDependencyAnalyzer {
  bool analyze_variables = false;     // rooted at var
  bool analyze_locals = false;        // rooted at local
  bool analyze_other_blocks = false;  // module calls, data sources, resources
  bool analyze_depends_on = false;    // the depends_on attribute
  bool analyze_providers = false;     // the provider and providers attributes
  bool analyze_files = false;         // file paths and file-function calls
  // Pass over what cannot be resolved instead of failing: for blocks no later step writes.
  bool pass_over_unresolved = false;

  friend bool operator==(const BlockDependencyAnalyzer&, const BlockDependencyAnalyzer&) = default;
};

// The switches of a block type word: terraform, variable and moved none; provider and output
// variables, locals and other blocks; locals those and files; every other word all six.
BlockDependencyAnalyzer BlockDependencyAnalyzerDecide(const parser::TFBlockType& type);

// The working record of one analysis.
class AnalyzerIndex {
 public:
  // buildIndex: one analysed block per distinct address (a later block replaces an earlier one
  // of the same address) and the set of resource types.
  explicit AnalyzerIndex(const Context& ctx, const parser::TFConfiguration& config);

  // Analyses every block, gives every block its output "this" and reduces the output
  // declarations and variable references to one entry per value and per variable.
  Result<void> AnalyzeDependencies();

  // Walks the attributes of `body` and its nested blocks for the references of `block`.
  Result<void> AnalyzeHCLBodyDependencies(const HCLBlockAddress& enclosing_address,
                                          AnalyzedHCLBlock& block, const hcl::Body& body,
                                          const BlockDependencyAnalyzer& switches);

  // One collected traversal of an attribute; `attr` is what CollectTraversalsV2 gave.
  struct Use {
    const std::string& attribute_address;
    const HCLBlockAddress& block_address;
    AnalyzedHCLBlock& block;
    const TraversalAttr& attr;
  };
  Result<void> AnalyzeVariableDependency(const Use& use);
  Result<void> AnalyseLocalDependency(const Use& use);
  Result<void> AnalyzeDependsOnDependency(const Use& use);
  Result<void> AnalyzeProvidersDependency(const Use& use);
  Result<void> AnalyzeOtherBlockDependency(const Use& use);

  // Recognises a reference to a module call, data source or resource; nullopt for a traversal
  // that names none (passed over with a debug line).
  Result<std::optional<TraversalAnalysis>> AnalyzeTraversal(const std::string& attribute_address,
                                                            const HCLBlockAddress& block_address,
                                                            std::string_view source_text,
                                                            const hcl::Traversal& traversal);

  const TFHCLGraph& Graph() const { return graph_; }
  TFHCLGraph TakeGraph() { return std::move(graph_); }

 private:
  // The references of one block, and its own output "this".
  Result<void> AnalyzeBlock(const HCLBlockAddress& address, AnalyzedHCLBlock& block);
  // Gives `parent` the output that a reference to it reads (`value` is the reference's text).
  void AddOutputDeclaration(AnalyzedHCLBlock& parent, const TraversalAnalysis& analysis,
                            std::string value);
  Result<void> AnalyzeAttribute(const HCLBlockAddress& enclosing_address,
                                const HCLBlockAddress& block_address, AnalyzedHCLBlock& block,
                                const hcl::Attribute& attribute,
                                const BlockDependencyAnalyzer& switches);
  Result<void> AnalyzeTraversalOfAttribute(const std::string& attribute_name, const Use& use,
                                           const BlockDependencyAnalyzer& switches);
  void RecordFiles(const std::string& attribute_address, AnalyzedHCLBlock& block,
                   const hcl::Expr* expr);
  Result<std::string_view> SourceText(const hcl::SourceRange& range,
                                      const HCLBlockAddress& block_address) const;
  // AnalyzeTraversal on the traversal of `use`, whose source text is `source`.
  Result<std::optional<TraversalAnalysis>> AnalyzeUseTraversal(const Use& use,
                                                               std::string_view source);
  void DeDuplicateOutputDeclarations();
  void DeDuplicateVariableDeclarations();

  lib::Logger logger_;
  bool debug_;
  const parser::TFConfiguration& configuration_;
  std::unordered_set<std::string> resource_types_;
  TFHCLGraph graph_;
};

}  // namespace kelvane::analyzer
