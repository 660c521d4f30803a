/*
 * Both imports are written as a list of named steps handed to a StepSequence, which logs, runs and
 * records them one after another. Each step is a lambda that fetches a step function from the
 * transformer and passes it straight to the matching importer operation, so neither call happens
 * until the earlier steps have succeeded. A failing step leaves the method through KELVANE_CHECK.
 * Finalize is called directly after the last step, outside the sequence, and reports its failure
 * through the same LogFailure.
 */
#include "importer/import_runner.hpp"

#include <functional>
#include <string>
#include <vector>

#include "lib/logger.hpp"

namespace kelvane::importer {
namespace {

// The views are used only while Run executes, so string literals or any text that outlives that
// call will do.
struct StepLines {
  std::string_view progress;
  std::string_view failure;
  std::string_view success;  // empty: the step has no success line
};

// Runs the steps of one import in order and remembers which of them completed, so that a
// failure can say how far the run got: whatever those steps wrote stays at the destination.
class StepSequence {
 public:
  // Keeps references to both arguments, so they must outlive the sequence. The import methods
  // declare their logger before it for that reason.
  StepSequence(const Context& ctx, const lib::Logger& log) : ctx_(ctx), log_(log) {}

  // Logs the progress line, runs the step, and logs its failure or success line. An
  // interrupted run stops before the step, as if the step had failed with the interruption.
  Result<void> Run(std::string_view name, const StepLines& lines,
                   const std::function<Result<void>()>& step) {
    // Logged before the interruption check, so an interrupted run still shows the progress line of
    // a step that never started, followed by that step's failure line.
    log_.Info(lines.progress);
    // The context's error takes the place of the step's result: when it is set, the step is
    // skipped and the failure branch below handles both cases alike.
    auto result = ctx_.Err();
    if (result) result = step();
    if (!result) {
      LogFailure(lines.failure, result.error());
      return result;
    }
    // Reached only on success, so a failing step is never listed among its own completed steps.
    completed_.emplace_back(name);
    if (!lines.success.empty()) log_.Info(lines.success);
    return {};
  }

  // Public because Finalize does not go through Run but needs the same error and completed_steps
  // attributes on its failure line.
  void LogFailure(std::string_view line, const Error& error) const {
    log_.Error(line, {lib::ErrorAttr(error), {"completed_steps", completed_}});
  }

 private:
  const Context& ctx_;
  const lib::Logger& log_;
  // Step names in the order they completed. They are copied into strings, so they do not depend on
  // the views given to Run.
  std::vector<std::string> completed_;
};

}  // namespace

Result<std::optional<ImporMetadata>> ImportRunner::ImportTFCode(
    const Context& ctx, const transformer::Transformer& transformer, std::string_view iac_name) {
  const lib::Logger log = lib::GetLogger(ctx);
  Importer& imp = importer_;
  const transformer::Transformer& t = transformer;
  StepSequence steps(ctx, log);

  // Run calls the lambda before it returns, so capturing the locals by reference is enough here
  // and in the steps below.
  KELVANE_CHECK(
      steps.Run("ResolveRemoteModuleRefs",
                {"Resolving remote module refs", "Failed to resolve remote module refs",
                 "Successfully resolved remote module refs"},
                [&] { return imp.ResolveRemoteModuleRefs(ctx, t.RemoteModulesIndexProvider()); }));
  KELVANE_CHECK(steps.Run(
      "InitializeIaC",
      {"Initializing IaC", "Failed to initialize IaC", "Successfully initialized IaC"}, [&] {
        return imp.InitializeIaC(
            ctx, NewInitIaCOpts({WithIacName(std::string(iac_name)), WithWipeExistingIaC(true)}));
      }));
  KELVANE_CHECK(
      steps.Run("PublishLocalModules",
                {"Publishing local modules", "Failed to publish local modules",
                 "Successfully published local modules"},
                [&] { return imp.PublishLocalModules(ctx, t.LocalModulesIndexProvider()); }));
  // Has to stay ahead of the locals, moved blocks, outputs and providers steps, whose step
  // functions take the module call index that results from this one.
  KELVANE_CHECK(
      steps.Run("ConfigureModuleCalls",
                {"Configuring module calls", "Failed to configure resources",
                 "Successfully configured module calls"},
                [&] { return imp.ConfigureModuleCalls(ctx, t.RootModuleCallsTransformer()); }));
  KELVANE_CHECK(steps.Run("ConfigureVariables",
                          {"Configuring variables", "Failed to configure variables",
                           "Successfully configured variables"},
                          [&] { return imp.ConfigureVariables(ctx, t.VariablesTransformer()); }));
  KELVANE_CHECK(steps.Run("ConfigureLocals",
                          {"Configuring locals", "Failed to configure locals", ""},
                          [&] { return imp.ConfigureLocals(ctx, t.LocalsBlockTransformer()); }));
  KELVANE_CHECK(steps.Run(
      "ConfigureMovedBlocks", {"Configuring moved blocks", "Failed to configure moved blocks", ""},
      [&] { return imp.ConfigureMovedBlocks(ctx, t.MovedBlockTransformer()); }));
  KELVANE_CHECK(steps.Run("ConfigureOutputs",
                          {"Configuring outputs", "Failed to configure outputs", ""},
                          [&] { return imp.ConfigureOutputs(ctx, t.OutputsTransformer()); }));
  KELVANE_CHECK(steps.Run(
      "ConfigureProviders", {"Configuring providers", "Failed to configure providers", ""},
      [&] { return imp.ConfigureProviders(ctx, t.ProviderFileTransformer()); }));
  KELVANE_CHECK(
      steps.Run("ConfigureTerraformBlocks",
                {"Configuring terraform blocks", "Failed to configure terraform blocks", ""},
                [&] { return imp.ConfigureTerraformBlocks(ctx, t.TerraformBlocksTransformer()); }));
  KELVANE_CHECK(steps.Run(
      "ConfigureEnvironments", {"Configuring environments", "Failed to configure environments", ""},
      [&] { return imp.ConfigureEnvironments(ctx, t.EnvironmentsTransformer()); }));
  KELVANE_CHECK(steps.Run("IncludeFiles",
                          {"Including extra files", "Failed to include extra files",
                           "Successfully included extra files"},
                          [&] { return imp.IncludeFiles(ctx, t.ExtraFiles()); }));

  // Declared outside the step because a step returns only Result<void>; the lambda hands the
  // metadata out through this variable.
  std::optional<ImporMetadata> metadata;
  KELVANE_CHECK(steps.Run("FetchRelevantMetadata",
                          {"Fetching relevant metadata", "Failed to fetch relevant metadata", ""},
                          [&]() -> Result<void> {
                            // On failure this returns from the lambda, not from ImportTFCode, so
                            // Run still sees the error and logs it.
                            KELVANE_TRY(metadata, imp.FetchRelevantMetadata(ctx));
                            return {};
                          }));
  // Missing metadata counts as 0 entries, just like an empty map; the returned optional still
  // tells the two apart.
  const size_t entries = metadata.has_value() ? metadata->size() : 0;
  // Written here rather than as the step's success line, because that text is fixed before the
  // step runs and cannot carry the count.
  log.Info("Successfully fetched relevant metadata", {{"number_of_metadata_entries", entries}});

  // Every step succeeded: only now does the destination take the import as its current one.
  if (auto finalized = imp.Finalize(ctx); !finalized) {
    // By now completed_steps lists all thirteen steps, since Finalize itself is not one of them.
    steps.LogFailure("Failed to finalize import", finalized.error());
    // The error is moved into a new failure because Finalize's result type differs from this
    // method's. ImportEnvironments has matching types and returns the result as it is.
    return Fail(std::move(finalized).error());
  }
  return metadata;
}

Result<void> ImportRunner::ImportEnvironments(const Context& ctx,
                                              const transformer::Transformer& transformer,
                                              std::string_view iac_name) {
  const lib::Logger log = lib::GetLogger(ctx);
  StepSequence steps(ctx, log);
  KELVANE_CHECK(steps.Run(
      "InitializeIaC",
      {"Initializing IaC", "Failed to initialize IaC", "Successfully initialized IaC"}, [&] {
        // Only the name and the fail-if-missing option are set; the wipe option is left at its
        // default.
        return importer_.InitializeIaC(
            ctx, NewInitIaCOpts({WithIacName(std::string(iac_name)), WithFailIfIaCNotFound(true)}));
      }));
  KELVANE_CHECK(steps.Run(
      "ConfigureEnvironments", {"Configuring environments", "Failed to configure environments", ""},
      [&] { return importer_.ConfigureEnvironments(ctx, transformer.EnvironmentsTransformer()); }));
  if (auto finalized = importer_.Finalize(ctx); !finalized) {
    steps.LogFailure("Failed to finalize import", finalized.error());
    return finalized;
  }
  return {};
}

}  // namespace kelvane::importer
