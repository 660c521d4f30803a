/*
 * Finds what the blocks of a parsed configuration refer to and records it in a graph keyed by
 * block address. The index first puts every block into the graph, since the rules look their
 * targets up there, and then walks bodies, attributes and traversals, giving each traversal to at
 * most one rule. A rule appends to the referring block's V1 lists and V2 maps and fails when the
 * target isn't in the graph. References to modules, data sources and resources also give the
 * target an output, held back while blocks run in parallel. Repeated outputs and variables are
 * folded last.
 */
#include "analyzer/analyzer.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "analyzer/file_functions.hpp"
#include "analyzer/names.hpp"
#include "base/worker_pool.hpp"
#include "hcl/ast.hpp"
#include "lib/logger.hpp"

namespace kelvane::analyzer {

using parser::TFHCLBlock;

namespace {

// First steps of a traversal that decide how it is read. AnalyzeTraversalOfAttribute tests for var
// and local, AnalyzeTraversal for the other three; `resource` covers the long form
// `resource.aws_instance.web`.
constexpr std::string_view kVarRoot = "var";
constexpr std::string_view kLocalRoot = "local";
constexpr std::string_view kDataRoot = "data";
constexpr std::string_view kModuleRoot = "module";
constexpr std::string_view kResourceRoot = "resource";

// The bounds are tested first, so a traversal that is too short gives false instead of reading
// past its end. An index step such as `[0]` gives false too.
bool IsAttrStep(const hcl::Traversal& t, size_t index) {
  return index < t.size() && t[index].IsAttr();
}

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
    // These are references into the loop of AnalyzeAttribute, so a Use must not be kept beyond the
    // handling of its traversal; the rules copy the strings they record.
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

  // Moves the graph out, so this must be the last call on the index.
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
  // Read once at construction. Besides guarding the debug lines, it makes AnalyzeDependencies run
  // one block at a time.
  bool debug_;
  // Held by reference, so the configuration must outlive the index; the source text of references
  // is fetched from it during the walk.
  const parser::TFConfiguration& configuration_;
  // The types of the resources declared in the configuration. A root such as `aws_instance` counts
  // as a resource reference only if it is in this set; otherwise the traversal is passed over as
  // naming no block.
  std::unordered_set<std::string> resource_types_;
  // The constructor puts in every block and the analysis adds or removes none, which is what lets
  // pointers to its blocks be held from the walk until the outputs are handed out.
  TFHCLGraph graph_;
};

}  // namespace

// Picks the rules by the block's type word, adding switches in steps and returning at the first
// type that needs no more. Provider and output blocks get variables, locals and other blocks;
// locals blocks add files; the remaining types add depends_on and providers. With the depends_on
// switch off, as for an output, a `depends_on` attribute isn't special and its entries go to the
// rules chosen by root name.
BlockDependencyAnalyzer BlockDependencyAnalyzerDecide(const parser::TFBlockType& type) {
  const std::string& word = type.String();
  if (word == parser::kTerraformBlockType || word == parser::kVariableBlockType ||
      word == parser::kMovedBlockType) {
    return {};
  }
  BlockDependencyAnalyzer switches;
  switches.analyze_variables = true;
  switches.analyze_locals = true;
  switches.analyze_other_blocks = true;
  if (word == parser::kProviderBlockType || word == parser::kOutputBlockType) return switches;
  switches.analyze_files = true;
  if (word == parser::kLocalsBlockType) return switches;
  switches.analyze_depends_on = true;
  switches.analyze_providers = true;
  return switches;
}

Result<TFHCLGraph> Analyzer::AnalyzeHCLBlocks(const Context& ctx,
                                              const parser::TFConfiguration& config) const {
  // The constructor must finish first: it fills the graph and the set of resource types that the
  // analysis reads.
  AnalyzerIndex index(ctx, config);
  KELVANE_CHECK(index.AnalyzeDependencies());
  return index.TakeGraph();
}

// ---------------------------------------------------------------------------------------------
// The index and the driver

AnalyzerIndex::AnalyzerIndex(const Context& ctx, const parser::TFConfiguration& config)
    : logger_(lib::GetLogger(ctx)),
      debug_(logger_.Enabled(lib::Level::kDebug)),
      configuration_(config) {
  // The graph shares the configuration's blocks instead of copying them.
  config.IterSharedTFBlocks([this](const HCLBlockAddress& address, const BlockPtr& block) {
    graph_.Put(address, AnalyzedHCLBlock(block));
    return true;
  });
  for (const parser::ResourceHCLBlock& resource : config.ResourceHCLBlocks()) {
    resource_types_.insert(resource.ResourceType());
  }
}

namespace {

// The outputs that the analysis of one block gives the blocks it refers to, kept aside while
// blocks are analysed in parallel and handed out afterwards in the order of the blocks.
struct DeferredOutput {
  // Points into the graph rather than copying the block, because the output has to be added to the
  // block itself. The analysis and the value are copies, as the Use they came from is gone by the
  // time they are handed out.
  AnalyzedHCLBlock* parent;
  TraversalAnalysis analysis;
  std::string value;
};
// Tells AnalyzeOtherBlockDependency where outputs go: null means straight to the parent block,
// otherwise to the list of the block that this thread is analysing.
thread_local std::vector<DeferredOutput>* deferred_outputs = nullptr;

}  // namespace

// Walks the body of one top-level block under the switches of its type, then adds the block's own
// output. Every reference found, however deeply nested, is recorded on this one block.
Result<void> AnalyzerIndex::AnalyzeBlock(const HCLBlockAddress& address, AnalyzedHCLBlock& block) {
  BlockDependencyAnalyzer switches = BlockDependencyAnalyzerDecide(block.GetBlockType());
  // In a block of no known class a rule that fails is skipped instead of ending the whole
  // analysis; AnalyzeAttribute reads this switch.
  switches.pass_over_unresolved = block.Block().Is<parser::UnClassifiedHCLBlock>();
  const hcl::Block& syntax = block.Block().SyntaxBlock();
  // A block without a body has no references to find but still gets its output below.
  if (syntax.body) {
    auto walked = AnalyzeHCLBodyDependencies(address, block, *syntax.body, switches);
    if (!walked) return FailWrap(std::move(walked).error(), "failed to analyze block {}", address);
  }
  // Keyed by the block's own address in the V2 map, apart from the V1 list that receives the
  // outputs asked for by other blocks; the folding of outputs therefore never touches it.
  block.MutableV2().output_declarations_v2.insert_or_assign(
      address, OutputDeclarationV2{"this", block.GetBlockTFRef()});
  return {};
}

Result<void> AnalyzerIndex::AnalyzeDependencies() {
  if (debug_) {
    // Debug lines come in the order of the blocks: one block after the other.
    for (auto& [address, block] : graph_.MutableBlocks())
      KELVANE_CHECK(AnalyzeBlock(address, block));
  } else {
    // A block's analysis writes only to that block, and reads the others' parsed blocks, which
    // stay as they are; what it gives another block waits until every block is done.
    std::vector<std::pair<const HCLBlockAddress*, AnalyzedHCLBlock*>> blocks;
    // ParallelFor works on indexes, so the graph's blocks are listed first; the list keeps the
    // order of the graph, which later decides the order of the outputs.
    blocks.reserve(graph_.MutableBlocks().size());
    for (auto& [address, block] : graph_.MutableBlocks()) blocks.emplace_back(&address, &block);
    // One list per block, all made before the threads start: a thread appends only to the list of
    // its own block, and the outer vector never grows while others use it.
    std::vector<std::vector<DeferredOutput>> outputs(blocks.size());
    KELVANE_CHECK(base::ParallelFor(blocks.size(), [&](std::size_t i) -> Result<void> {
      deferred_outputs = &outputs[i];
      Result<void> analysed = AnalyzeBlock(*blocks[i].first, *blocks[i].second);
      // Reset even when the block failed, since a thread goes on to other work and the list it
      // pointed to is destroyed when this function ends.
      deferred_outputs = nullptr;
      return analysed;
    }));
    // Handed out on one thread in the order of the blocks, whichever finished first. If blocks A
    // and B, in that order, both refer to C, then C gets A's outputs before B's, as in the
    // sequential branch, and the names kept by the folding don't change from run to run.
    for (std::vector<DeferredOutput>& block_outputs : outputs) {
      for (DeferredOutput& output : block_outputs) {
        AddOutputDeclaration(*output.parent, output.analysis, std::move(output.value));
      }
    }
  }
  // Folding must come after the outputs are handed out, as an output added later would escape it.
  DeDuplicateOutputDeclarations();
  DeDuplicateVariableDeclarations();
  return {};
}

void AnalyzerIndex::AddOutputDeclaration(AnalyzedHCLBlock& parent,
                                         const TraversalAnalysis& analysis, std::string value) {
  // Appends without looking for repeats; DeDuplicateOutputDeclarations folds them at the end. The
  // value is the reference as written, such as `aws_instance.web.id`, and the name is derived from
  // its analysis.
  parent.MutableV1().output_declarations.push_back(
      OutputDeclaration{VariableNameFromTraversalAnalysis(logger_, analysis), std::move(value)});
}

// One entry per output value, the first one's name kept, in the order first met.
void AnalyzerIndex::DeDuplicateOutputDeclarations() {
  for (auto& [address, block] : graph_.MutableBlocks()) {
    std::vector<OutputDeclaration>& outputs = block.MutableV1().output_declarations;
    if (outputs.size() <= 1) continue;  // nothing to fold
    std::vector<OutputDeclaration> kept;
    std::unordered_set<std::string> seen;
    for (OutputDeclaration& output : outputs) {
      // The set stores its own copy of the value before the output is moved, so moving it doesn't
      // disturb later tests. Values `a.b.id`, `a.b.arn`, `a.b.id` leave the first two.
      if (seen.insert(output.output_value).second) kept.push_back(std::move(output));
    }
    outputs = std::move(kept);
  }
}

// One entry per variable: the first use is kept.
void AnalyzerIndex::DeDuplicateVariableDeclarations() {
  for (auto& [address, block] : graph_.MutableBlocks()) {
    // Only the V1 list is reduced. If `var.region` is used in two attributes, one entry with the
    // first attribute's address stays here, while the V2 map entry of the variable still holds
    // both uses.
    std::vector<VariableReference>& references = block.MutableV1().variable_references;
    if (references.size() <= 1) continue;  // nothing to fold
    std::vector<VariableReference> kept;
    std::unordered_set<std::string> seen;
    for (VariableReference& reference : references) {
      if (seen.insert(reference.variable_used).second) kept.push_back(std::move(reference));
    }
    references = std::move(kept);
  }
}

// ---------------------------------------------------------------------------------------------
// The attribute walk

Result<void> AnalyzerIndex::AnalyzeHCLBodyDependencies(const HCLBlockAddress& enclosing_address,
                                                       AnalyzedHCLBlock& block,
                                                       const hcl::Body& body,
                                                       const BlockDependencyAnalyzer& switches) {
  // Two addresses travel through the walk: this one is the top-level block's and names the
  // referring block in records and errors, while enclosing_address grows with each nested block
  // and only serves to build attribute addresses.
  const HCLBlockAddress block_address = block.GetHCLBlockAddress();
  for (const hcl::Attribute& attribute : body.attributes()) {
    KELVANE_CHECK(AnalyzeAttribute(enclosing_address, block_address, block, attribute, switches));
  }
  for (const hcl::Block& nested : body.blocks()) {
    if (!nested.body) continue;
    HCLBlockAddress nested_address =
        enclosing_address.Merge(parser::HCLBlockAddressFromHCLBlock(nested));
    // Passes the same `block` down, so nested references land on the top-level block. An error
    // gains one more wrapping for each level of nesting it leaves.
    auto walked = AnalyzeHCLBodyDependencies(nested_address, block, *nested.body, switches);
    if (!walked) {
      return FailWrap(std::move(walked).error(), "failed to find variables in block {}",
                      nested.type());
    }
  }
  return {};
}

Result<void> AnalyzerIndex::AnalyzeAttribute(const HCLBlockAddress& enclosing_address,
                                             const HCLBlockAddress& block_address,
                                             AnalyzedHCLBlock& block,
                                             const hcl::Attribute& attribute,
                                             const BlockDependencyAnalyzer& switches) {
  const std::string attribute_name(attribute.name());
  std::string attribute_address;
  // Room for the enclosing address, one dot and the name, so the appends below need no second
  // allocation.
  attribute_address.reserve(enclosing_address.String().size() + 1 + attribute_name.size());
  attribute_address.append(enclosing_address.String()).append(".").append(attribute_name);
  if (debug_) {
    logger_.Debug("Analyzing attribute", {{"currentBlockAddress", enclosing_address.String()},
                                          {"attributeAddress", attribute_address},
                                          {"attributeName", attribute_name}});
  }
  // Each traversal of the expression is judged by itself: with `"${var.a}-${local.b}"` the first
  // part goes to the variable rule and the second to the local rule.
  for (const TraversalAttr& attr : CollectTraversalsV2(attribute_name, attribute.expr)) {
    // Relative steps and the symbols of a for expression never name a block.
    if (attr.Relative() || attr.bound_symbol) continue;
    Use use{attribute_address, block_address, block, attr};
    auto analysed = AnalyzeTraversalOfAttribute(attribute_name, use, switches);
    if (analysed) continue;
    // Without the switch the first failure ends the attribute and is returned; with it the
    // remaining traversals are still tried.
    if (!switches.pass_over_unresolved) return analysed;
    if (debug_) {
      logger_.Debug("Skipping unresolved reference in a block that is not imported",
                    {{"attributeAddress", attribute_address},
                     {"originalBlockAddress", block_address.String()},
                     lib::ErrorAttr(analysed.error())});
    }
  }
  // Looks at the expression as a whole, once per attribute and outside the loop, because a file
  // call may hold no traversal at all, as in `file("a.txt")`.
  if (switches.analyze_files) RecordFiles(attribute_address, block, attribute.expr);
  return {};
}

namespace {

// Names the rule that failed: "failed to analyze variable dependency in attribute A in block B".
Result<void> WrapRuleFailure(Result<void> analysed, std::string_view rule,
                             const AnalyzerIndex::Use& use) {
  if (analysed) return analysed;
  return FailWrap(std::move(analysed).error(), "failed to analyze {} {} in block {}", rule,
                  use.attribute_address, use.block_address);
}

}  // namespace

// The attribute's name is tested before the root of the traversal. `depends_on = [module.net]`
// must become a dependency on the block, not the use of one of its values, and the root of
// `provider = aws.west` is a provider name, which the later rules would not recognise.
Result<void> AnalyzerIndex::AnalyzeTraversalOfAttribute(const std::string& attribute_name,
                                                        const Use& use,
                                                        const BlockDependencyAnalyzer& switches) {
  if (attribute_name == "depends_on" && switches.analyze_depends_on) {
    return WrapRuleFailure(AnalyzeDependsOnDependency(use), "depends_on dependency", use);
  }
  if ((attribute_name == "provider" || attribute_name == "providers") &&
      switches.analyze_providers) {
    // In `providers = { aws.child = aws.west }` the keys name the child module's providers.
    if (use.attr.in_object_key) return {};
    return WrapRuleFailure(AnalyzeProvidersDependency(use), "provider dependency in attribute",
                           use);
  }
  // For the remaining attributes the first step decides: `var.region` has the root `var`.
  std::string_view root = hcl::TraversalRootName(use.attr.traversal);
  if (root == kVarRoot && switches.analyze_variables) {
    return WrapRuleFailure(AnalyzeVariableDependency(use), "variable dependency in attribute", use);
  }
  if (root == kLocalRoot && switches.analyze_locals) {
    return WrapRuleFailure(AnalyseLocalDependency(use), "local dependency in attribute", use);
  }
  // Takes every root not handled above, including `each` or `path`; AnalyzeTraversal sorts out
  // those that name no block.
  if (switches.analyze_other_blocks) {
    return WrapRuleFailure(AnalyzeOtherBlockDependency(use), "other block dependency in attribute",
                           use);
  }
  // Reached when the switches leave the traversal no rule; it counts as success and records
  // nothing.
  return {};
}

// Fills two separate V1 lists from the same expression: the file paths it depends on, and the
// calls of file functions by name. Both keep the source range beside the attribute's address;
// there is no V2 counterpart here.
void AnalyzerIndex::RecordFiles(const std::string& attribute_address, AnalyzedHCLBlock& block,
                                const hcl::Expr* expr) {
  AnalyzedHCLBlockV1& v1 = block.MutableV1();
  for (FileDependency& dependency : FindFileDependencies(expr)) {
    v1.file_dependencies.push_back(
        FileReference{attribute_address, std::move(dependency.path), dependency.range});
  }
  for (FileFunctionCallSite& call : CollectFileFunctionCalls(attribute_address, expr)) {
    v1.file_function_calls.push_back(
        FileFunctionCall{attribute_address, std::move(call.function_name), call.range});
  }
}

// Returns the exact text of the reference, index expressions and all. It is a view, so the rules
// turn it into a std::string before they record it.
Result<std::string_view> AnalyzerIndex::SourceText(const hcl::SourceRange& range,
                                                   const HCLBlockAddress& block_address) const {
  auto text = configuration_.FetchContentFromRange(range);
  if (!text) {
    return FailWrap(std::move(text).error(), "failed to fetch content from range {} in block {}",
                    range.String(), block_address);
  }
  return *text;
}

Result<std::optional<TraversalAnalysis>> AnalyzerIndex::AnalyzeUseTraversal(
    const Use& use, std::string_view source) {
  // Adds the traversal's text to an error. An empty optional isn't an error and goes back
  // unchanged; callers must test for it before they read the analysis.
  const hcl::Traversal& t = use.attr.traversal;
  auto recognised = AnalyzeTraversal(use.attribute_address, use.block_address, source, t);
  if (!recognised) {
    return FailWrap(std::move(recognised).error(), "failed to analyze traversal {} in block {}",
                    hcl::TraversalString(t), use.block_address);
  }
  return recognised;
}

// ---------------------------------------------------------------------------------------------
// Variables, local values, depends_on targets, providers

namespace {

// One use of a variable or local value, in the list form and in the map entry of its address.
template <typename ListEntry, typename MapEntry, typename Data>
void RecordValueUse(std::vector<ListEntry>& list, std::map<HCLBlockAddress, MapEntry>& map,
                    const HCLBlockAddress& address, Data data, const BlockPtr& referenced) {
  // The list gets one entry per use, the map one entry per address with the uses collected inside
  // it. Two uses of `var.region` make two list entries and one map entry holding two records. The
  // list copies the data first because the last line moves it away.
  list.push_back(ListEntry{data, referenced});
  auto [entry, inserted] = map.try_emplace(address, referenced);
  entry->second.MutableRefencesData().push_back(std::move(data));
}

}  // namespace

Result<void> AnalyzerIndex::AnalyzeVariableDependency(const Use& use) {
  const hcl::Traversal& t = use.attr.traversal;
  // A bare `var` names no variable.
  if (t.size() < 2) {
    return Fail(
        "invalid variable reference {} in block {}: must follow with at least 1 traversal "
        "attribute",
        use.attribute_address, use.block_address);
  }
  // Rejects the index form `var["region"]`: the name is read from an attribute step only.
  if (!t[1].IsAttr()) {
    return Fail("invalid variable reference {} in block {}: must follow with an attribute",
                use.attribute_address, use.block_address);
  }
  // Only the second step counts. `var.tags.team` is a use of the variable `tags`, and the steps
  // after it are left out of the record.
  const std::string name(t[1].name());
  HCLBlockAddress address = parser::TFVariableBlockAddress(name);
  const AnalyzedHCLBlock* variable = graph_.Get(address);
  if (variable == nullptr) return Fail("variable {} not found in internal state", address);
  // Finding a block at the address isn't enough; it must also have been parsed as a variable
  // before it is recorded as one.
  if (!variable->Block().Is<parser::VariableHCLBlock>()) {
    return Fail("variable {} is not a valid variable block", address);
  }

  // The variable's name fills both name fields of the record. The second is the key by which
  // DeDuplicateVariableDeclarations later folds the V1 list.
  RecordValueUse(use.block.MutableV1().variable_references,
                 use.block.MutableV2().variable_references_v2, address,
                 VariableReferenceData{use.attribute_address, name, name}, variable->BlockPtrRef());
  return {};
}

Result<void> AnalyzerIndex::AnalyseLocalDependency(const Use& use) {
  const hcl::Traversal& t = use.attr.traversal;
  if (t.size() < 2) {
    return Fail(
        "invalid local reference {} in block {}: must follow with at least 1 traversal attribute",
        use.attribute_address, use.block_address);
  }
  // The text is needed here as well as the name, since it is the value to be passed and half of
  // the duplicate test below.
  KELVANE_TRY(std::string_view source, SourceText(use.attr.range, use.block_address));
  if (!t[1].IsAttr()) {
    return Fail("invalid local reference {} in block {}: must follow with an attribute",
                use.attribute_address, use.block_address);
  }
  const std::string key(t[1].name());
  // The suggested name comes from where the value is used. For `self`, `count` and `for_each` the
  // local's own key is taken instead: `count = local.replicas` suggests `replicas`.
  std::string suggested = SanitizeIdentifier(use.attr.attr_name);
  if (suggested == "self" || suggested == "count" || suggested == "for_each") suggested = key;
  HCLBlockAddress address = parser::TFLocalBlockAddress(key);

  AnalyzedHCLBlock& block = use.block;
  std::vector<LocalReference>& references = block.MutableV1().local_references;
  // A repeat has the same local and the same text. A second `local.tags` in the block is dropped
  // from both the list and the map, so the first attribute's address and suggested name stay;
  // `local.tags.team` has another text and gets its own entry. Variables are treated otherwise:
  // each use is recorded and the list folded at the end.
  auto duplicate = std::find_if(references.begin(), references.end(), [&](const auto& r) {
    return r.local_name == key && r.local_value_to_be_passed == source;
  });
  if (duplicate != references.end()) {
    if (debug_) {
      logger_.Debug("Skipping duplicate local reference",
                    {{"localName", key},
                     {"refName", std::string(source)},
                     {"attributeAddress", use.attribute_address},
                     {"originalBlockAddress", use.block_address.String()}});
    }
    return {};
  }

  // A repeat never gets here; its target was already found and checked when the first use was
  // recorded.
  const AnalyzedHCLBlock* local = graph_.Get(address);
  if (local == nullptr) return Fail("local {} not found in internal state", address);
  if (!local->Block().Is<parser::LocalHCLBlock>()) {
    return Fail("local {} is not a valid local block", address);
  }
  RecordValueUse(
      references, block.MutableV2().local_references_v2, address,
      LocalReferenceData{use.attribute_address, key, std::string(source), std::move(suggested)},
      local->BlockPtrRef());
  return {};
}

// Records a dependency on a whole block. Unlike AnalyzeOtherBlockDependency it gives the parent no
// output, since no value is read, and it accepts a parent of any kind that the graph holds at that
// address.
Result<void> AnalyzerIndex::AnalyzeDependsOnDependency(const Use& use) {
  const hcl::Traversal& t = use.attr.traversal;
  if (t.size() < 2) {
    return Fail("invalid reference {} in block {}: must follow with at least 1 traversal attribute",
                use.attribute_address, use.block_address);
  }
  KELVANE_TRY(std::string_view source, SourceText(use.attr.range, use.block_address));
  KELVANE_TRY(std::optional<TraversalAnalysis> recognised, AnalyzeUseTraversal(use, source));
  // An entry that names no module, data source or declared resource type is ignored without an
  // error.
  if (!recognised) return {};
  const HCLBlockAddress& parent_address = recognised->parent_block_address;
  const AnalyzedHCLBlock* parent = graph_.Get(parent_address);
  if (parent == nullptr) return Fail("parent block {} not found in internal state", parent_address);

  AnalyzedHCLBlock& block = use.block;
  // The V1 list takes every mention, while try_emplace on the V2 map keeps one entry per parent,
  // so a block listed twice appears twice in V1 and once in V2.
  block.MutableV1().depends_on_references.push_back(
      DependsOnReference{parent_address, parent->BlockPtrRef()});
  block.MutableV2().depends_on_references_v2.try_emplace(parent_address, parent->BlockPtrRef(),
                                                         parent_address);
  return {};
}

// Reads the traversal as a provider's name and an optional alias: `aws` gives the name `aws` and
// an empty alias, `aws.west` the name `aws` and the alias `west`. An index in place of the alias
// is an error.
Result<void> AnalyzerIndex::AnalyzeProvidersDependency(const Use& use) {
  const hcl::Traversal& t = use.attr.traversal;
  std::string name(hcl::TraversalRootName(t));
  std::string alias;
  if (t.size() >= 2) {
    if (!t[1].IsAttr()) {
      return Fail(
          "invalid provider reference {} in block {}: must follow with an appropriate alias",
          use.attribute_address, use.block_address);
    }
    alias = t[1].name();
  }
  HCLBlockAddress address = parser::TFProviderBlockAddress(name, alias);
  const AnalyzedHCLBlock* provider = graph_.Get(address);
  // The provider needs a block of its own in the configuration under that name and alias; a name
  // without such a block is an error here.
  if (provider == nullptr) return Fail("provider block {} not found in internal state", address);
  if (!provider->Block().Is<parser::ProviderHCLBlock>()) {
    return Fail("provider block {} is not a valid provider block", address);
  }

  AnalyzedHCLBlock& block = use.block;
  // As with depends_on, V1 lists every use and V2 holds one entry per provider address.
  block.MutableV1().provider_references.push_back(
      ProviderReference{name, alias, provider->BlockPtrRef()});
  block.MutableV2().provider_references_v2.try_emplace(address, provider->BlockPtrRef(), name,
                                                       alias);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Module calls, data sources, resources

Result<std::optional<TraversalAnalysis>> AnalyzerIndex::AnalyzeTraversal(
    const std::string& attribute_address, const HCLBlockAddress& block_address,
    std::string_view source_text, const hcl::Traversal& t) {
  // The root decides the form. Four are accepted: `data.type.name`, `module.name`,
  // `resource.type.name` and `type.name`, the last only when the configuration declares a resource
  // of that type. Each yields the address of the parent block and splits the text into a prefix
  // that names the block and a suffix that reads from it.
  const std::string root(hcl::TraversalRootName(t));
  const bool names_resource_type = resource_types_.contains(root);
  // Anything else (count, each, path, self, terraform, an iterator, ...) names no block; it is
  // passed over before its form is checked, since valid code may index it directly (x[0]).
  if (root != kDataRoot && root != kModuleRoot && root != kResourceRoot && !names_resource_type) {
    if (debug_) {
      logger_.Debug("Skipping non-resource reference",
                    {{"attributeAddress", attribute_address},
                     {"originalBlockAddress", block_address.String()},
                     {"refName", std::string(source_text)}});
    }
    return std::nullopt;
  }
  // The parts of the text split at its dots.
  const size_t text_parts =
      static_cast<size_t>(std::count(source_text.begin(), source_text.end(), '.')) + 1;
  // Parts are counted on the text: `aws_instance.web` has one dot and so two parts, while a bare
  // `module` or `module[0]` has one and fails here.
  if (text_parts < 2) {
    return Fail("invalid reference {} in block {}: must follow with at least 2 parts",
                attribute_address, block_address);
  }

  auto invalid = [&](std::string_view kind, std::string_view requirement) {
    return Fail("invalid {} reference {} in block {}: must follow with {}", kind, attribute_address,
                block_address, requirement);
  };
  TraversalAnalysis analysis;
  if (root == kDataRoot) {
    // In `data.aws_vpc.main.id` the steps 0 to 2 are the root, the type and the name; the two
    // tests below rely on this one only for the wording of the error, as IsAttrStep checks the
    // bounds itself.
    if (t.size() < 3) return invalid("data source", "at least 2 traversal attributes");
    if (!IsAttrStep(t, 1)) return invalid("data source", "a data source type");
    if (!IsAttrStep(t, 2)) return invalid("data source", "a data source identifier");
    analysis.other_block_reference_type = OtherBlockReferenceType::kData;
    analysis.parent_block_address = parser::TFDataBlockAddress(t[1].name(), t[2].name());
    analysis.ref_name_prefix = analysis.parent_block_address.String();
  } else if (root == kModuleRoot) {
    // Two steps are enough, so `module.net` alone is a valid reference to the whole call.
    if (!IsAttrStep(t, 1)) return invalid("module", "a module identifier");
    analysis.other_block_reference_type = OtherBlockReferenceType::kModule;
    analysis.parent_block_address = parser::TFModuleCallBlockAddress(t[1].name());
    analysis.ref_name_prefix = analysis.parent_block_address.String();
  } else if (root == kResourceRoot) {
    // Counted on the text, unlike the steps of a data source reference.
    if (text_parts < 3) return invalid("resource", "at least 1 traversal attribute");
    // The steps are still tested after the count on the text, because a dot inside an index key
    // also adds a part without adding an attribute step.
    if (!IsAttrStep(t, 1)) return invalid("resource", "a resource type");
    if (!IsAttrStep(t, 2)) return invalid("resource", "a resource identifier");
    analysis.other_block_reference_type = OtherBlockReferenceType::kResource;
    analysis.parent_block_address = parser::TFResourceBlockAddress(t[1].name(), t[2].name());
    analysis.ref_name_prefix = analysis.parent_block_address.String();
  } else {
    if (!IsAttrStep(t, 1)) return invalid("resource", "a resource identifier");
    analysis.other_block_reference_type = OtherBlockReferenceType::kResource;
    analysis.parent_block_address = parser::TFResourceBlockAddress(root, t[1].name());
    // The prefix is built from the text's own two words, because it must match the source as
    // written, which in this form doesn't begin with `resource`.
    analysis.ref_name_prefix = root + "." + std::string(t[1].name());
  }
  // For `aws_instance.web[0].id` the prefix is `aws_instance.web` and the suffix `[0].id`. When
  // the text doesn't begin with the prefix, for example because of spaces around a dot, the whole
  // text becomes the suffix.
  analysis.ref_name_suffix = source_text.starts_with(analysis.ref_name_prefix)
                                 ? std::string(source_text.substr(analysis.ref_name_prefix.size()))
                                 : std::string(source_text);
  return analysis;
}

namespace {

// The kind test and the map of the referring block for each kind of referenced block.
template <typename BlockKind>
bool HasKind(const AnalyzedHCLBlock& block) {
  return block.Block().Is<BlockKind>();
}

template <typename ListEntry, typename MapEntry>
void RecordUse(std::vector<ListEntry>& list, std::map<HCLBlockAddress, MapEntry>& map,
               const OtherBlockReferenceData& data, const BlockPtr& parent) {
  ListEntry entry;
  // Copies the shared data into the base part of the entry; the parent block is a member of the
  // derived entry and is set apart from it.
  static_cast<OtherBlockReferenceData&>(entry) = data;
  entry.parent_hcl_block = parent;
  list.push_back(std::move(entry));
  // An entry already there for the parent is kept and the new use added to it:
  // `aws_instance.web.id` and `aws_instance.web.arn` in one block make two list entries and one
  // map entry with two records.
  auto [it, inserted] = map.try_emplace(data.parent_block_address, parent);
  it->second.MutableDataset().refences_data.push_back(data);
}

}  // namespace

Result<void> AnalyzerIndex::AnalyzeOtherBlockDependency(const Use& use) {
  const hcl::Traversal& t = use.attr.traversal;
  // A single word can't name a block. It is passed over here, before its text is fetched, whereas
  // a bare `var` or `local` is an error in its own rule.
  if (t.size() < 2) {
    if (debug_) {
      logger_.Debug("Skipping invalid reference",
                    {{"attributeAddress", use.attribute_address},
                     {"originalBlockAddress", use.block_address.String()},
                     {"traversal", hcl::TraversalString(t)}});
    }
    return {};
  }
  KELVANE_TRY(std::string_view source, SourceText(use.attr.range, use.block_address));
  KELVANE_TRY(std::optional<TraversalAnalysis> recognised, AnalyzeUseTraversal(use, source));
  if (!recognised) return {};
  const TraversalAnalysis& analysis = *recognised;
  const HCLBlockAddress& parent_address = analysis.parent_block_address;
  // Mutable because the parent may receive an output below. While blocks run in parallel the
  // pointer is only stored, since another thread may be analysing the parent at that moment.
  AnalyzedHCLBlock* parent = graph_.GetMutable(parent_address);
  if (parent == nullptr) return Fail("parent block {} not found in internal state", parent_address);

  // The kind is tested before anything is recorded so that a failure leaves no partial record.
  const OtherBlockReferenceType kind = analysis.other_block_reference_type;
  if (kind == OtherBlockReferenceType::kModule && !HasKind<parser::ModuleCallHCLBlock>(*parent)) {
    return Fail("parent block {} is not a module call block", parent_address);
  }
  if (kind == OtherBlockReferenceType::kData && !HasKind<parser::DataHCLBlock>(*parent)) {
    return Fail("parent block {} is not a data block", parent_address);
  }
  if (kind == OtherBlockReferenceType::kResource && !HasKind<parser::ResourceHCLBlock>(*parent)) {
    return Fail("parent block {} is not a resource block", parent_address);
  }

  // Both branches carry the same three values, so the outputs come out alike whether they are
  // added now or after all blocks are done.
  if (deferred_outputs != nullptr) {
    deferred_outputs->push_back({parent, analysis, std::string(source)});
  } else {
    AddOutputDeclaration(*parent, analysis, std::string(source));
  }

  // Holds its own copy of the source text. The same record goes into the list and the map entry
  // chosen below.
  OtherBlockReferenceData data{use.block_address, use.attribute_address, parent_address,
                               std::string(source), use.attr.attr_name};
  const BlockPtr& parent_block = parent->BlockPtrRef();
  AnalyzedHCLBlockV1& v1 = use.block.MutableV1();
  AnalyzedHCLBlockV2& v2 = use.block.MutableV2();
  // Each kind has its own V1 list and V2 map, and the tests above have made sure that the parent
  // block is of that kind.
  switch (kind) {
    case OtherBlockReferenceType::kModule:
      RecordUse(v1.module_call_references, v2.module_call_references_v2, data, parent_block);
      break;
    case OtherBlockReferenceType::kData:
      RecordUse(v1.data_references, v2.data_block_references_v2, data, parent_block);
      break;
    case OtherBlockReferenceType::kResource:
      RecordUse(v1.resource_references, v2.resource_block_references_v2, data, parent_block);
      break;
  }
  return {};
}

}  // namespace kelvane::analyzer
