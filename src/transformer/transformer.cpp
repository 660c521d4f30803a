/*
 * Picks a transformer by version and gives each of its steps a closure over one shared state.
 * NewTransformer fills that state with the configuration, the graph and the rule for which blocks
 * stay at the root, and the step getters hand the same pointer to the functions they return. The
 * naming and rewriting helpers ask the state for that rule, so references, moved targets and
 * module-call identifiers agree on where a block lives. The check for blocks that are not carried
 * over stands apart and needs just a configuration.
 */
#include "transformer/transformer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/paths.hpp"
#include "base/strings.hpp"
#include "hcl/writer.hpp"
#include "lib/logger.hpp"
#include "transformer/generated_text_check.hpp"
#include "transformer/state.hpp"

namespace kelvane::transformer {
namespace internal {

// The v3 rule looks at the block alone: a module call that can be viewed as a local one stays at
// the root, and a registry or git call, a resource or a data block does not.
bool LocalModuleRootAssignmentStrategy::ToAssignAtRoot(const parser::TFHCLBlock& block) const {
  return parser::AsModuleCall_Local_HCLBlock(block).has_value();
}

ImportStrategyRootAssignmentStrategy::ImportStrategyRootAssignmentStrategy(
    strategy::ImportStrategy strategy)
    : strategy_(std::move(strategy)) {
  // Assignments may be absent. The flag is an OR over the entries, so {module.a: false, module.b:
  // true} sets it, while a list of false entries leaves it as it was.
  if (strategy_.Assignments) {
    for (const auto& [address, assignment] : *strategy_.Assignments) {
      assigns_any_root_ = assigns_any_root_ || assignment.Root;
    }
  }
}

// Without a single root entry the answer is false and the strategy is not asked. Otherwise the
// block's address decides.
bool ImportStrategyRootAssignmentStrategy::ToAssignAtRoot(const parser::TFHCLBlock& block) const {
  return assigns_any_root_ && strategy_.ToAssignAtRoot(block.GetHCLBlockAddress());
}

// Yields null when the state was built without a graph, so a caller must test the pointer before
// using it.
const analyzer::AnalyzedHCLBlock* TransformState::Analyzed(
    const parser::HCLBlockAddress& address) const {
  return graph ? graph->Get(address) : nullptr;
}

// A wrapped aws_instance.web with output "this" gives module.resource_aws_instance_web.this. A
// root call gives module.network and ignores output_name, because its own outputs follow directly,
// as in module.network.subnet_id.
std::string ReplacementFor(const TransformState& state, const parser::TFHCLBlock& parent,
                           std::string_view identifier, std::string_view output_name) {
  std::string replacement = "module.";
  replacement.append(identifier);
  if (!state.ToAssignAtRoot(parent)) replacement.append(".").append(output_name);
  return replacement;
}

std::vector<ReferenceRewrite> RewritesFor(const parser::TFHCLBlock& parent,
                                          const std::string& replacement) {
  std::vector<ReferenceRewrite> rewrites;
  rewrites.push_back(MakeReferenceRewrite(parent.GetBlockTFRef(), replacement));
  if (parent.Is<parser::ResourceHCLBlock>()) {
    // Terraform also accepts a resource written behind "resource."; rewrite that form whole.
    rewrites.push_back(MakeReferenceRewrite("resource." + parent.GetBlockTFRef(), replacement));
  }
  return rewrites;
}

// Unlike a reference, a move names the object inside the module, so the block's own address is
// appended instead of an output: aws_instance.web goes to
// module.resource_aws_instance_web.aws_instance.web. For a root call the two sides can differ only
// in the spelling of the label.
std::pair<std::string, std::string> MovedTo(const TransformState& state,
                                            const parser::TFHCLBlock& block,
                                            std::string_view identifier) {
  std::string from = block.GetBlockTFRef();
  std::string to = "module.";
  to.append(identifier);
  if (!state.ToAssignAtRoot(block)) to.append(".").append(from);
  return {std::move(from), std::move(to)};
}

// The block is cut out of the source by its range, so its layout and inner comments survive. The
// result is a view and owns no text.
Result<std::string_view> BlockText(const parser::TFConfiguration& config,
                                   const parser::BaseTFHCLBlock& block) {
  return config.FetchContentFromRange(block.Range());
}

// A wrapped block is called by its address identifier, such as resource_aws_instance_web, and a
// root call keeps its own label. Both are normalized to match the label that the HCL writer emits.
Result<std::string> ModuleCallIdentifier(const TransformState& state,
                                         const parser::TFHCLBlock& block,
                                         const parser::HCLBlockAddress& address) {
  if (!state.ToAssignAtRoot(block)) return hcl::write::NormalizeQuotedText(address.Identifier());
  const auto* call = block.As<parser::ModuleCallHCLBlock>();
  // Only a module call has a label to keep, so a root rule that picks another kind of block ends
  // in an error here.
  if (call == nullptr) return Fail("internal error: block {} is not a module call", address);
  return hcl::write::NormalizeQuotedText(call->Identifier());
}

// Keeps the dotted address, as in resource.aws_instance.web. Two addresses that normalize to the
// same text therefore get the same name.
std::string GeneratedModuleName(const parser::HCLBlockAddress& address) {
  return hcl::write::NormalizeQuotedText(address.String());
}

// Only the last path element counts: ./modules/network gives network, and so does any other
// directory that ends in it.
std::string LocalDirectoryModuleName(std::string_view dir) {
  return hcl::write::NormalizeQuotedText(base::paths::Base(dir));
}

Result<std::optional<base::TempFile>> WriteGeneratedFile(std::string_view pattern,
                                                         std::string_view text,
                                                         std::string_view create_error,
                                                         std::string_view write_error) {
  // No text is a success without a file, which callers must tell apart from a failure.
  if (text.empty()) return std::optional<base::TempFile>();
  // Checked before the file is created, so text that fails leaves nothing on disk.
  KELVANE_CHECK(CheckGeneratedHcl(fmt::format("file {}", pattern), text));
  auto file = base::TempFile::Create(pattern);
  if (!file) {
    // An empty message asks for the underlying error as it is; otherwise the message wraps it. The
    // write error below follows the same rule.
    if (create_error.empty()) return Fail(std::move(file).error());
    return FailWrap(std::move(file).error(), "{}", create_error);
  }
  if (auto written = file->Write(text); !written) {
    // The partly written file is removed with the TempFile: nothing half-written stays behind.
    if (write_error.empty()) return Fail(std::move(written).error());
    return FailWrap(std::move(written).error(), "{}", write_error);
  }
  return std::optional<base::TempFile>(std::move(*file));
}

namespace {

// Getters do no work themselves: the building happens when the returned function is called. Each
// closure captures the state pointer and not the transformer, which may be destroyed first.
class TransformerBase : public Transformer {
 public:
  explicit TransformerBase(StatePtr state) : state_(std::move(state)) {}

  transformer::ExtraFileProvider ExtraFiles() const override {
    return [state = state_](const Context& ctx) { return CollectExtraFiles(ctx, *state); };
  }
  transformer::LocalModulesIndexProvider LocalModulesIndexProvider() const override {
    return [state = state_](const Context& ctx) { return BuildLocalModulesIndex(ctx, *state); };
  }
  transformer::LocalsBlockTransformer LocalsBlockTransformer() const override {
    return [state = state_](const Context&, const ModuleCallIndex& index) {
      return BuildLocalsFile(*state, index);
    };
  }
  transformer::MovedBlockTransformer MovedBlockTransformer() const override {
    return [state = state_](const Context&, const ModuleCallIndex& index) {
      return BuildMovedBlocksFile(*state, index);
    };
  }
  transformer::OutputsTransformer OutputsTransformer() const override {
    return [state = state_](const Context&, const ModuleCallIndex& index) {
      return BuildOutputsFile(*state, index);
    };
  }
  transformer::ProviderFileTransformer ProviderFileTransformer() const override {
    return [state = state_](const Context&, const ModuleCallIndex& index) {
      return BuildProviderFile(*state, index);
    };
  }
  transformer::RemoteModulesIndexProvider RemoteModulesIndexProvider() const override {
    return [state = state_](const Context&) -> Result<RemoteModulesIndex> {
      return BuildRemoteModulesIndex(*state);
    };
  }
  transformer::RootModuleCallsTransformer RootModuleCallsTransformer() const override {
    return [state = state_](const Context&, const BlockToModuleCallMetadata& metadata) {
      return BuildModuleCallIndex(*state, metadata);
    };
  }
  Result<void> Supported() const override { return {}; }
  transformer::TerraformBlocksTransformer TerraformBlocksTransformer() const override {
    return [state = state_](const Context& ctx) { return BuildTerraformBlocksFile(ctx, *state); };
  }
  transformer::VariablesTransformer VariablesTransformer() const override {
    return [state = state_](const Context&) { return BuildVariablesFile(*state); };
  }

 protected:
  // Shared and not copied, so a step that changes the configuration changes it for the other steps
  // too.
  StatePtr state_;
};

class TransformerV3 final : public TransformerBase {
 public:
  using TransformerBase::TransformerBase;
  transformer::EnvironmentsProvider EnvironmentsTransformer() const override {
    return [state = state_](const Context&) { return EnvironmentsV3(*state); };
  }
  TransformerVersion Version() const override { return std::string(kTransformerV3); }
};

// The environments step reads the state that NewTransformer has also given a strategy, which v3
// leaves unset.
class TransformerV4 final : public TransformerBase {
 public:
  using TransformerBase::TransformerBase;
  transformer::EnvironmentsProvider EnvironmentsTransformer() const override {
    return [state = state_](const Context& ctx) { return EnvironmentsV4(ctx, *state); };
  }
  TransformerVersion Version() const override { return std::string(kTransformerV4); }
};

}  // namespace
}  // namespace internal

namespace {

// Blocks that change what a plan does without being resources, data sources or module calls.
constexpr std::string_view kImportBlockType = "import";
constexpr std::string_view kRemovedBlockType = "removed";

}  // namespace

Result<void> CheckBlocksCarriedOver(const Context& ctx, const parser::TFConfiguration& config) {
  // Collected over the whole loop, so one error lists each import or removed block, and the
  // warnings for other blocks are logged even when the configuration is refused.
  std::vector<std::string> plan_changing;
  for (const parser::UnClassifiedHCLBlock& block : config.UnclassifiedHCLBlocks()) {
    const std::string location =
        fmt::format("{}:{}", block.GetSourceFileName(), block.Range().Resolve().start.line);
    const parser::TFBlockType& type = block.GetBlockType();
    if (type == kImportBlockType || type == kRemovedBlockType) {
      plan_changing.push_back(fmt::format("{} block at {}", type, location));
    } else {
      lib::GetLogger(ctx).Warn(
          "Block not carried over by the import",
          {{"block_address", block.GetHCLBlockAddress().String()}, {"location", location}});
    }
  }
  if (plan_changing.empty()) return {};
  return Fail(
      "cannot import a configuration that holds import or removed blocks ({}): apply them with "
      "Terraform and remove them from the configuration first",
      fmt::join(plan_changing, ", "));
}

Result<std::unique_ptr<Transformer>> NewTransformer(
    const Context&, std::shared_ptr<parser::TFConfiguration> config,
    std::shared_ptr<const analyzer::TFHCLGraph> graph, const strategy::ImportStrategy* strategy,
    std::string_view version) {
  // Filled through this pointer before a transformer takes it. A null configuration is accepted
  // here and reported by the steps that need it.
  auto state = std::make_shared<internal::TransformState>();
  state->config = std::move(config);
  state->graph = std::move(graph);
  if (version == kTransformerV3) {
    state->root = std::make_shared<internal::LocalModuleRootAssignmentStrategy>();
    return std::make_unique<internal::TransformerV3>(std::move(state));
  }
  if (version == kTransformerV4) {
    // Must come before the two copies below, which dereference the pointer. After them the
    // caller's strategy is no longer needed.
    if (strategy == nullptr)
      return Fail("strategy is required for transformer version {}", version);
    state->root = std::make_shared<internal::ImportStrategyRootAssignmentStrategy>(*strategy);
    state->strategy = *strategy;
    return std::make_unique<internal::TransformerV4>(std::move(state));
  }
  // Versions are compared exactly, so "V4" ends here as well.
  return Fail("invalid transformer version {}", version);
}

}  // namespace kelvane::transformer
