// The moved-blocks step, the environments steps of v3 and v4, and the extra-files step.

#include "lib/logger.hpp"
#include "transformer/state.hpp"

namespace kelvane::transformer::internal {
namespace {

// Resources and module calls move into their generated modules; data sources have no state
// to move. A block left unclassified with one of these type words counts too.
bool ShouldCreateMovedBlock(const parser::TFBlockType& type) {
  return type == parser::kResourceBlockType || type == parser::kModuleBlockType;
}

Result<void> CheckConfiguration(const TransformState& state) {
  if (!state.config) return Fail("terraform configuration is not set");
  return {};
}

}  // namespace

// `state.config` must be set before this is called. The buffer takes the generated moves first and
// the configuration's own moved blocks after them, and an error in either part returns before a
// file is written.
Result<MovedBlock> BuildMovedBlocksFile(const TransformState& state, const ModuleCallIndex& index) {
  std::string buffer;
  buffer.reserve(1024);
  std::optional<Error> failure;
  state.config->IterTFBlocks([&](const parser::HCLBlockAddress& address,
                                 const parser::TFHCLBlock& block) {
    // Tested before the index lookup, so a data block needs no entry in `index` and its absence is
    // not an error.
    if (!ShouldCreateMovedBlock(block.GetBlockType())) return true;
    auto call = index.find(address);
    if (call == index.end()) {
      // The callback can return only a bool, so the error waits in `failure` until the walk is
      // over.
      failure =
          MakeError("module call metadata {} not found in blockToModuleIdentifier map", address);
      return false;
    }
    const auto [from, to] = MovedTo(state, block, call->second.Identifier());
    // A block whose address stays the same gets no moved block, since there is nothing to move in
    // the state.
    if (from != to) {
      buffer.append("moved {\n  from = ")
          .append(from)
          .append("\n  to   = ")
          .append(to)
          .append("\n}\n\n");
    }
    return true;
  });
  if (failure) return Fail(std::move(*failure));
  // The configuration's own moved blocks follow unchanged: they still name the addresses of
  // the source configuration.
  for (const auto& moved : state.config->MovedHCLBlocks()) {
    KELVANE_TRY(std::string_view text, BlockText(*state.config, moved));
    buffer.append(text).append("\n\n");
  }
  KELVANE_TRY(auto file, WriteGeneratedFile(kMovedBlockFilePattern, buffer,
                                            "failed to create temporary moved block file",
                                            "failed to write moved block content to file"));
  // When WriteGeneratedFile gives no file, the result is an empty MovedBlock and still a success,
  // so success alone does not mean that a file exists.
  return file ? MovedBlock(std::move(*file)) : MovedBlock();
}

Result<parser::TFEnvironments> EnvironmentsV3(const TransformState& state) {
  KELVANE_CHECK(CheckConfiguration(state));
  return state.config->GetEnvironments();
}

// Changes the configuration itself: `environments` refers to the object behind GetEnvironments, so
// a backend assigned here is also seen by later readers of the configuration.
Result<parser::TFEnvironments> EnvironmentsV4(const Context& ctx, const TransformState& state) {
  KELVANE_CHECK(CheckConfiguration(state));
  parser::TFEnvironments& environments = state.config->GetEnvironments();
  const parser::TerraformHCLBlock* backend = state.config->RootBackendBlock();
  const std::optional<std::string> env =
      state.strategy ? state.strategy->ToAssignRootBackend() : std::nullopt;
  // Needs both a root backend block and an environment chosen by the strategy; if either is
  // absent, the environments are returned as they are. Past this line `backend` and `env` can be
  // dereferenced.
  if (backend == nullptr || !env) return environments;

  const std::vector<lib::Attr> attrs{{"env", *env},
                                     {"source_file_name", backend->GetSourceFileName()}};
  if (parser::TFEnvironment* existing = environments.Find(*env)) {
    lib::GetLogger(ctx).Info(
        "Root backend block found in root tf configuration, overwriting root backend in the "
        "environment",
        attrs);
    // Only the backend text is replaced; the other fields of the existing environment stay.
    existing->TFBackendRawHCL = backend->HCL();
  } else {
    lib::GetLogger(ctx).Info(
        "Root backend block found in root tf configuration, assigning root backend to the "
        "environment",
        attrs);
    parser::TFEnvironment created;
    created.Name = *env;
    created.TFBackendRawHCL = backend->HCL();
    environments.emplace(*env, std::move(created));
  }
  return environments;
}

Result<ExtraFiles> CollectExtraFiles(const Context& ctx, const TransformState& state) {
  KELVANE_CHECK(CheckConfiguration(state));
  auto files = state.config->GetExtraFiles(ctx);
  if (!files) return FailWrap(std::move(files).error(), "failed to get extra files");
  return ExtraFiles{std::move(*files)};
}

}  // namespace kelvane::transformer::internal
