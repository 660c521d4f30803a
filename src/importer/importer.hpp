#pragma once

// The importer contract: one operation per import step. A destination (the local directory of
// local/local_dir_importer.hpp, or the platform) implements it; the ImportRunner
// (import_runner.hpp) drives it in a fixed order.
//
// Every operation that receives a step function calls it exactly once and writes what it
// returns to the destination. What one step finds for a later one (the modules published for
// each block, the ModuleCallIndex of the module-calls step) stays in the importer's own state.
// The locals, moved-block, outputs and providers step functions take the ModuleCallIndex that
// the importer kept from its ConfigureModuleCalls. One importer serves one run, on one thread.
// Finalize ends a run in which every step succeeded.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"
#include "importer/init_iac_opts.hpp"
#include "lib/logger.hpp"
#include "transformer/transformer.hpp"

namespace kelvane::importer {

// The relevant results of a run by key (the platform fills "topologyId", "tessaryId" and
// "tessaryName"); the spelling follows the name used across the product.
using ImporMetadata = std::map<std::string, nlohmann::json>;

class Importer {
 public:
  virtual ~Importer() = default;

  virtual Result<void> ConfigureEnvironments(const Context& ctx,
                                             const transformer::EnvironmentsProvider& step) = 0;
  virtual Result<void> ConfigureLocals(const Context& ctx,
                                       const transformer::LocalsBlockTransformer& step) = 0;
  virtual Result<void> ConfigureModuleCalls(
      const Context& ctx, const transformer::RootModuleCallsTransformer& step) = 0;
  virtual Result<void> ConfigureMovedBlocks(const Context& ctx,
                                            const transformer::MovedBlockTransformer& step) = 0;
  virtual Result<void> ConfigureOutputs(const Context& ctx,
                                        const transformer::OutputsTransformer& step) = 0;
  virtual Result<void> ConfigureProviders(const Context& ctx,
                                          const transformer::ProviderFileTransformer& step) = 0;
  virtual Result<void> ConfigureTerraformBlocks(
      const Context& ctx, const transformer::TerraformBlocksTransformer& step) = 0;
  virtual Result<void> ConfigureVariables(const Context& ctx,
                                          const transformer::VariablesTransformer& step) = 0;
  // The run's relevant results; nullopt when the destination has none.
  virtual Result<std::optional<ImporMetadata>> FetchRelevantMetadata(const Context& ctx) = 0;
  virtual Result<void> IncludeFiles(const Context& ctx,
                                    const transformer::ExtraFileProvider& step) = 0;
  virtual Result<void> InitializeIaC(const Context& ctx, InitIaCOpts opts) = 0;
  virtual Result<void> PublishLocalModules(const Context& ctx,
                                           const transformer::LocalModulesIndexProvider& step) = 0;
  virtual Result<void> ResolveRemoteModuleRefs(
      const Context& ctx, const transformer::RemoteModulesIndexProvider& step) = 0;

  // Called once after every step of a run has succeeded, and never after a failure. A
  // destination that prepares the import aside puts it in place here; one that writes as it
  // goes has nothing left to do.
  virtual Result<void> Finalize(const Context& ctx) {
    (void)ctx;
    return {};
  }
};

// What a transformer step gave an importer step; a failure is logged as `what` with a capital
// first letter and returned as "<what>: <cause>".
template <typename T>
Result<T> StepResult(const lib::Logger& log, Result<T> result, std::string_view what) {
  if (result) return result;
  log.Error(base::AsciiUpperFirst(std::string(what)), {lib::ErrorAttr(result.error())});
  return FailWrap(std::move(result).error(), "{}", what);
}

}  // namespace kelvane::importer
