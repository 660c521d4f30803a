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

#include "analyzer/graph.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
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

}  // namespace kelvane::analyzer
