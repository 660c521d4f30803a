#include "importer/import_runner.hpp"

#include <functional>
#include <string>

#include "lib/logger.hpp"

namespace kelvane::importer {
namespace {

struct StepLines {
  std::string_view progress;
  std::string_view failure;
  std::string_view success;  // empty: the step has no success line
};

// Logs the progress line, runs the step, and logs its failure or success line.
Result<void> RunStep(const lib::Logger& log, const StepLines& lines,
                     const std::function<Result<void>()>& step) {
  log.Info(lines.progress);
  auto result = step();
  if (!result) {
    log.Error(lines.failure, {lib::ErrorAttr(result.error())});
    return result;
  }
  if (!lines.success.empty()) log.Info(lines.success);
  return {};
}

}  // namespace

Result<std::optional<ImporMetadata>> ImportRunner::ImportTFCode(
    const Context& ctx, const transformer::Transformer& transformer, std::string_view iac_name) {
  const lib::Logger log = lib::GetLogger(ctx);
  Importer& imp = importer_;
  const transformer::Transformer& t = transformer;

  KELVANE_CHECK(
      RunStep(log,
              {"Resolving remote module refs", "Failed to resolve remote module refs",
               "Successfully resolved remote module refs"},
              [&] { return imp.ResolveRemoteModuleRefs(ctx, t.RemoteModulesIndexProvider()); }));
  KELVANE_CHECK(RunStep(
      log, {"Initializing IaC", "Failed to initialize IaC", "Successfully initialized IaC"}, [&] {
        return imp.InitializeIaC(
            ctx, NewInitIaCOpts({WithIacName(std::string(iac_name)), WithWipeExistingIaC(true)}));
      }));
  KELVANE_CHECK(
      RunStep(log,
              {"Publishing local modules", "Failed to publish local modules",
               "Successfully published local modules"},
              [&] { return imp.PublishLocalModules(ctx, t.LocalModulesIndexProvider()); }));
  KELVANE_CHECK(
      RunStep(log,
              {"Configuring module calls", "Failed to configure resources",
               "Successfully configured module calls"},
              [&] { return imp.ConfigureModuleCalls(ctx, t.RootModuleCallsTransformer()); }));
  KELVANE_CHECK(RunStep(log,
                        {"Configuring variables", "Failed to configure variables",
                         "Successfully configured variables"},
                        [&] { return imp.ConfigureVariables(ctx, t.VariablesTransformer()); }));
  KELVANE_CHECK(RunStep(log, {"Configuring locals", "Failed to configure locals", ""},
                        [&] { return imp.ConfigureLocals(ctx, t.LocalsBlockTransformer()); }));
  KELVANE_CHECK(RunStep(log, {"Configuring moved blocks", "Failed to configure moved blocks", ""},
                        [&] { return imp.ConfigureMovedBlocks(ctx, t.MovedBlockTransformer()); }));
  KELVANE_CHECK(RunStep(log, {"Configuring outputs", "Failed to configure outputs", ""},
                        [&] { return imp.ConfigureOutputs(ctx, t.OutputsTransformer()); }));
  KELVANE_CHECK(RunStep(log, {"Configuring providers", "Failed to configure providers", ""},
                        [&] { return imp.ConfigureProviders(ctx, t.ProviderFileTransformer()); }));
  KELVANE_CHECK(
      RunStep(log, {"Configuring terraform blocks", "Failed to configure terraform blocks", ""},
              [&] { return imp.ConfigureTerraformBlocks(ctx, t.TerraformBlocksTransformer()); }));
  KELVANE_CHECK(
      RunStep(log, {"Configuring environments", "Failed to configure environments", ""},
              [&] { return imp.ConfigureEnvironments(ctx, t.EnvironmentsTransformer()); }));
  KELVANE_CHECK(RunStep(log,
                        {"Including extra files", "Failed to include extra files",
                         "Successfully included extra files"},
                        [&] { return imp.IncludeFiles(ctx, t.ExtraFiles()); }));

  log.Info("Fetching relevant metadata");
  auto metadata = imp.FetchRelevantMetadata(ctx);
  if (!metadata) {
    log.Error("Failed to fetch relevant metadata", {lib::ErrorAttr(metadata.error())});
    return Fail(std::move(metadata).error());
  }
  const size_t entries = metadata->has_value() ? (*metadata)->size() : 0;
  log.Info("Successfully fetched relevant metadata", {{"number_of_metadata_entries", entries}});
  return std::move(*metadata);
}

Result<void> ImportRunner::ImportEnvironments(const Context& ctx,
                                              const transformer::Transformer& transformer,
                                              std::string_view iac_name) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_CHECK(RunStep(
      log, {"Initializing IaC", "Failed to initialize IaC", "Successfully initialized IaC"}, [&] {
        return importer_.InitializeIaC(
            ctx, NewInitIaCOpts({WithIacName(std::string(iac_name)), WithFailIfIaCNotFound(true)}));
      }));
  return RunStep(log, {"Configuring environments", "Failed to configure environments", ""}, [&] {
    return importer_.ConfigureEnvironments(ctx, transformer.EnvironmentsTransformer());
  });
}

}  // namespace kelvane::importer
