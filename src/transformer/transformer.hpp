#pragma once

// The transformer: turns a parsed configuration and its analysed block graph into the step
// functions of an import.
//
// Every module call kept at the root of the imported configuration stays a module call of its
// own; every other resource, data block and module call is wrapped into a generated local
// module whose single output "this" is the whole block, and every reference to a wrapped block
// is rewritten to module.<identifier>.this (a root module call keeps module.<name>).
//
// Versions (TransformerVersion): "v3" keeps local-path module calls at the root and ignores any
// strategy; "v4" keeps the module calls that the import strategy assigns to the root and moves
// the root backend into the strategy's environment. They differ only in that rule and in the
// environments step.
//
// Usage by an importer (one run, one thread; the runner asks for each step function right
// before the importer step that calls it):
//
//   KELVANE_TRY(auto t, NewTransformer(ctx, config, graph, &strategy, "v4"));
//   KELVANE_CHECK(t->Supported());
//   KELVANE_TRY(RemoteModulesIndex remote, t->RemoteModulesIndexProvider()(ctx));
//   KELVANE_TRY(LocalModulesIndex local, t->LocalModulesIndexProvider()(ctx));
//   BlockToModuleCallMetadata meta = /* one id per block address of both indexes */;
//   KELVANE_TRY(ModuleCallIndex index, t->RootModuleCallsTransformer()(ctx, meta));
//   KELVANE_TRY(Variables vars, t->VariablesTransformer()(ctx));
//   KELVANE_TRY(LocalsBlock locals, t->LocalsBlockTransformer()(ctx, index));
//   ... MovedBlockTransformer, OutputsTransformer, ProviderFileTransformer (ctx, index);
//   ... TerraformBlocksTransformer (ctx); EnvironmentsTransformer (ctx); ExtraFiles (ctx).
//
// Step functions (std::function values; each call rebuilds its result from the configuration
// and the graph, so a step can be called again):
//
//   type                        arguments                        result
//   RemoteModulesIndexProvider  ctx                              RemoteModulesIndex
//   LocalModulesIndexProvider   ctx                              LocalModulesIndex
//   RootModuleCallsTransformer  ctx, BlockToModuleCallMetadata   ModuleCallIndex
//   VariablesTransformer        ctx                              Variables
//   LocalsBlockTransformer      ctx, ModuleCallIndex             LocalsBlock
//   MovedBlockTransformer       ctx, ModuleCallIndex             MovedBlock
//   OutputsTransformer          ctx, ModuleCallIndex             Outputs
//   ProviderFileTransformer     ctx, ModuleCallIndex             ProviderFile
//   TerraformBlocksTransformer  ctx                              TerraformBlocksFile
//   EnvironmentsProvider        ctx                              parser::TFEnvironments
//   ExtraFileProvider           ctx                              ExtraFiles
//
// Records: LocalModule, LocalModuleRef, LocalModulesIndex, RemoteModulesIndex
// (local_module.hpp); ModuleCallMetadata, BlockToModuleCallMetadata, ModuleCall, DependsOnRef,
// ProviderRef, ModuleCallIndex (module_call.hpp); the generated-file records Variables,
// LocalsBlock, MovedBlock, Outputs, ProviderFile, TerraformBlocksFile and ExtraFiles
// (generated_files.hpp), whose files are TempFile handles that the importer takes over
// (base/temp_file.hpp).
//
// Lifetime: the step functions share ownership of the configuration and the graph, so they stay
// usable after the Transformer itself is gone. The environments step of v4 changes the
// configuration's own environment map and returns a copy of it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "parser/environments.hpp"
#include "transformer/generated_files.hpp"
#include "transformer/local_module.hpp"
#include "transformer/module_call.hpp"

namespace kelvane::parser {
class TFConfiguration;
}  // namespace kelvane::parser

namespace kelvane::analyzer {
class TFHCLGraph;
}  // namespace kelvane::analyzer

namespace kelvane::strategy {
struct ImportStrategy;
}  // namespace kelvane::strategy

namespace kelvane::transformer {

// "v3" or "v4".
using TransformerVersion = std::string;
inline constexpr std::string_view kTransformerV3 = "v3";
inline constexpr std::string_view kTransformerV4 = "v4";

using RemoteModulesIndexProvider = std::function<Result<RemoteModulesIndex>(const Context&)>;
using LocalModulesIndexProvider = std::function<Result<LocalModulesIndex>(const Context&)>;
using RootModuleCallsTransformer =
    std::function<Result<ModuleCallIndex>(const Context&, const BlockToModuleCallMetadata&)>;
using VariablesTransformer = std::function<Result<Variables>(const Context&)>;
using LocalsBlockTransformer =
    std::function<Result<LocalsBlock>(const Context&, const ModuleCallIndex&)>;
using MovedBlockTransformer =
    std::function<Result<MovedBlock>(const Context&, const ModuleCallIndex&)>;
using OutputsTransformer = std::function<Result<Outputs>(const Context&, const ModuleCallIndex&)>;
using ProviderFileTransformer =
    std::function<Result<ProviderFile>(const Context&, const ModuleCallIndex&)>;
using TerraformBlocksTransformer = std::function<Result<TerraformBlocksFile>(const Context&)>;
using EnvironmentsProvider = std::function<Result<parser::TFEnvironments>(const Context&)>;
using ExtraFileProvider = std::function<Result<transformer::ExtraFiles>(const Context&)>;

class Transformer {
 public:
  virtual ~Transformer() = default;

  virtual transformer::EnvironmentsProvider EnvironmentsTransformer() const = 0;
  virtual transformer::ExtraFileProvider ExtraFiles() const = 0;
  virtual transformer::LocalModulesIndexProvider LocalModulesIndexProvider() const = 0;
  virtual transformer::LocalsBlockTransformer LocalsBlockTransformer() const = 0;
  virtual transformer::MovedBlockTransformer MovedBlockTransformer() const = 0;
  virtual transformer::OutputsTransformer OutputsTransformer() const = 0;
  virtual transformer::ProviderFileTransformer ProviderFileTransformer() const = 0;
  virtual transformer::RemoteModulesIndexProvider RemoteModulesIndexProvider() const = 0;
  virtual transformer::RootModuleCallsTransformer RootModuleCallsTransformer() const = 0;
  // Whether this transformer can import the configuration; both versions always can (the
  // blocks that no version carries over are checked by CheckBlocksCarriedOver).
  virtual Result<void> Supported() const = 0;
  virtual transformer::TerraformBlocksTransformer TerraformBlocksTransformer() const = 0;
  virtual transformer::VariablesTransformer VariablesTransformer() const = 0;

  virtual TransformerVersion Version() const = 0;
};

// The blocks that the parser could not classify reach no step of the import. An import or a
// removed block changes what the next plan does (a dropped removed block with destroy = false
// makes the next plan destroy what it meant to forget), so a configuration that holds one is
// refused before anything is written, with the file and line of each: "cannot import a
// configuration that holds import or removed blocks (import block at main.tf:3, ...): apply
// them with Terraform and remove them from the configuration first". Every other such block
// (check blocks, other type words, known types with a wrong number of labels) is named in a
// warning of its own, "Block not carried over by the import", with its address and location.
Result<void> CheckBlocksCarriedOver(const Context& ctx, const parser::TFConfiguration& config);

// Builds the transformer of `version` over the configuration and the graph (the graph may be
// null when only the environments step is used). "v3" ignores `strategy`; "v4" requires one
// ("strategy is required for transformer version v4") and keeps its own copy. Any other
// version fails with "invalid transformer version <version>". The context is not used.
Result<std::unique_ptr<Transformer>> NewTransformer(
    const Context& ctx, std::shared_ptr<parser::TFConfiguration> config,
    std::shared_ptr<const analyzer::TFHCLGraph> graph, const strategy::ImportStrategy* strategy,
    std::string_view version);

}  // namespace kelvane::transformer
