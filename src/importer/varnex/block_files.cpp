// The generated root files as IaC blocks of the topology, the environment profiles, and the
// extra files in the topology's metadata.

#include <vector>

#include "client/dunmor/api_v1_environment_profile.hpp"
#include "client/dunmor/api_v1_tf_blocks.hpp"
#include "client/dunmor/api_v1_topology.hpp"
#include "client/dunmor/model_topology_metadata_files_value.hpp"
#include "importer/varnex/log_attrs.hpp"
#include "importer/varnex/varnex_importer.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::varnex {

namespace dunmor = client::dunmor;
namespace runtime = client::runtime;

namespace {

// The parts of an API answer that all block kinds share. Dropping the typed result lets every
// upload function have the same signature, whatever its endpoint returns.
struct UploadAnswer {
  std::optional<Error> error;
  std::optional<http::HttpResponse> http;
};

// A template because the endpoints need not share a builder type; it relies only on Hcl() and
// Execute(). The file and the answer's parts are moved, so neither may be used by the caller
// through the moved objects afterwards.
template <typename Builder>
UploadAnswer Upload(Builder builder, runtime::File file) {
  auto answer = builder.Hcl(std::move(file)).Execute();
  return UploadAnswer{std::move(answer.error), std::move(answer.http)};
}

}  // namespace

// One kind of block file: its upload and its log and error texts.
struct VarnexImporter::BlockUpload {
  // A plain function pointer, so the lambdas in the tables below must capture nothing. The API,
  // context and topology ID therefore arrive as arguments on each call.
  UploadAnswer (*upload)(dunmor::V1TfBlocksAPI&, const Context&, const std::string&, runtime::File);
  // Logged at debug level when the step yields no file; that case counts as success.
  const char* nothing_to_send;
  // In each pair below, the log text goes to the logger and the error text becomes the prefix of
  // the returned error. The initializers are positional, so a new field or a changed order must be
  // carried through all six tables.
  const char* transform_log;
  const char* transform_error;
  const char* open_log;
  const char* open_error;
  const char* upload_log;
  const char* upload_error;
  // Has no error text beside it, because a failed close is logged and never returned.
  const char* close_log;
  // Must be true for a kind whose Configure method dereferences state_.moduleCallIndex.
  // UploadBlockFile then refuses to run the step while the index is unset.
  bool needs_index;
};

namespace {

using BlockUpload = VarnexImporter::BlockUpload;

// Needs no index: ConfigureVariables hands its step nothing but the context, so variables can be
// uploaded before the module calls are configured.
const BlockUpload kVariables{
    [](dunmor::V1TfBlocksAPI& api, const Context& ctx, const std::string& id, runtime::File f) {
      return Upload(api.CreateTFVariables(ctx, id), std::move(f));
    },
    "No variables found, skipping variables.tf creation",
    "Error transforming variables",
    "error transforming variables",
    "Error opening variables file",
    "error opening variables file",
    "Error creating variables block in Tessary",
    "error creating variables block",
    "Error closing variables file",
    false};

// Needs the index, since ConfigureLocals passes it to the transformer by dereferencing the
// optional.
const BlockUpload kLocals{
    [](dunmor::V1TfBlocksAPI& api, const Context& ctx, const std::string& id, runtime::File f) {
      return Upload(api.CreateTFLocals(ctx, id), std::move(f));
    },
    "No locals found, skipping locals.tf creation",
    "Error transforming locals block",
    "error transforming locals block",
    "Error opening locals block file",
    "error opening locals block file",
    "Error creating locals block in Tessary",
    "error creating locals block",
    "Error closing locals block file",
    true};

const BlockUpload kMovedBlocks{
    [](dunmor::V1TfBlocksAPI& api, const Context& ctx, const std::string& id, runtime::File f) {
      return Upload(api.CreateTFMovedBlocks(ctx, id), std::move(f));
    },
    "No moved blocks found, skipping moved-blocks.tf creation",
    "Error transforming moved blocks",
    "error transforming moved blocks",
    "Error opening moved blocks file",
    "error opening moved blocks file",
    "Error creating moved blocks in Tessary",
    "error creating moved blocks",
    "Error closing moved blocks file",
    true};

const BlockUpload kOutputs{
    [](dunmor::V1TfBlocksAPI& api, const Context& ctx, const std::string& id, runtime::File f) {
      return Upload(api.CreateTFOutputs(ctx, id), std::move(f));
    },
    "No outputs found, skipping outputs.tf creation",
    "Error transforming outputs",
    "error transforming outputs",
    "Error opening outputs file",
    "error opening outputs file",
    "Error creating outputs in Tessary",
    "error creating outputs",
    "Error closing outputs file",
    true};

const BlockUpload kProviders{
    [](dunmor::V1TfBlocksAPI& api, const Context& ctx, const std::string& id, runtime::File f) {
      return Upload(api.CreateTFProviders(ctx, id), std::move(f));
    },
    "No provider file found, skipping provider file creation",
    "Error transforming provider file",
    "error transforming provider file",
    "Error opening provider file",
    "error opening provider file",
    "Error creating provider block in Tessary",
    "error creating provider block",
    "Error closing provider file",
    true};

// Like the variables, these blocks are produced from the context alone, so the last field is
// false.
const BlockUpload kTerraformBlocks{
    [](dunmor::V1TfBlocksAPI& api, const Context& ctx, const std::string& id, runtime::File f) {
      return Upload(api.CreateTFTerraformBlocks(ctx, id), std::move(f));
    },
    "No terraform blocks found, skipping terraform blocks creation",
    "Error transforming terraform blocks",
    "error transforming terraform blocks",
    "Error opening terraform blocks file",
    "error opening terraform blocks file",
    "Error creating terraform blocks in Tessary",
    "error creating terraform blocks",
    "Error closing terraform blocks file",
    false};

// Adapts a step with its own record type to the single producer type that UploadBlockFile takes.
// Nothing runs here: the step starts when the returned function is called. The Record type is
// named at each call because it cannot be deduced from a lambda.
template <typename Record>
std::function<Result<transformer::GeneratedFile>()> Producing(
    std::function<Result<Record>()> step) {
  return [step = std::move(step)]() -> Result<transformer::GeneratedFile> {
    // A failing step's error leaves unchanged; UploadBlockFile logs it and adds the kind's prefix.
    KELVANE_TRY(Record record, step());
    return transformer::GeneratedFile(std::move(record));
  };
}

// Guards every request in this file that names a topology, and runs before the transformation
// step, so a missing ID costs neither work nor a partial upload.
Result<void> TopologyKnown(const lib::Logger& log, const std::string& topology_id) {
  if (!topology_id.empty()) return {};
  log.Error("Topology ID not found in context or is empty");
  return Fail("topology ID not found in context or is empty");
}

}  // namespace

// Shared path of the six block kinds: check the state, produce the record, open its file again by
// path, upload, close. The record stays in a local variable until the end because it owns the
// generated file that is being read. Errors before the upload return without sending anything.
Result<void> VarnexImporter::UploadBlockFile(
    const Context& ctx, const BlockUpload& kind,
    const std::function<Result<transformer::GeneratedFile>()>& produce) {
  const lib::Logger log = lib::GetLogger(ctx);
  // Has to come before produce(), because the producers of these kinds dereference the optional
  // index. ConfigureModuleCalls fills it, so locals, moved blocks, outputs and providers must be
  // configured after it.
  if (kind.needs_index && !state_.moduleCallIndex) {
    log.Error("Invalid block to module call metadata type in context");
    return Fail("invalid block to module call metadata type in context");
  }
  KELVANE_CHECK(TopologyKnown(log, state_.topologyId));
  auto record = produce();
  if (!record) {
    log.Error(kind.transform_log, {lib::ErrorAttr(record.error())});
    return FailWrap(record.error(), "{}", kind.transform_error);
  }
  // A null file means the configuration has nothing of this kind. The method then succeeds without
  // a request, so the topology gets no empty block.
  const base::TempFile* generated = record->GetFile();
  if (generated == nullptr) {
    log.Debug(kind.nothing_to_send);
    return {};
  }
  // The upload reads and closes its own handle; the generated file stays with its record.
  auto file = runtime::OsFile::Open(generated->Path());
  if (!file) {
    log.Error(kind.open_log, {lib::ErrorAttr(file.error())});
    return FailWrap(file.error(), "{}", kind.open_error);
  }
  UploadAnswer answer = kind.upload(*dunmor_->V1TfBlocksAPI, ctx, state_.topologyId, *file);
  // Closing comes before the answer is examined, so a failed upload passes through it too. A close
  // error does not change the outcome: an accepted upload still returns success.
  if (auto closed = (*file)->Close(); !closed) {
    log.Error(kind.close_log, {lib::ErrorAttr(closed.error())});
  }
  if (answer.error) {
    log.Error(kind.upload_log, WithStatus({lib::ErrorAttr(*answer.error)}, answer.http));
    return FailWrap(*answer.error, "{}", kind.upload_error);
  }
  return {};
}

// The lambda captures the context and step by reference. That holds because UploadBlockFile calls
// the producer before it returns and does not keep it.
Result<void> VarnexImporter::ConfigureVariables(const Context& ctx,
                                                const transformer::VariablesTransformer& step) {
  return UploadBlockFile(ctx, kVariables,
                         Producing<transformer::Variables>([&] { return step(ctx); }));
}

// The index is dereferenced inside the lambda, not while the arguments are built. By the time it
// runs, the needs_index check has passed; moving the dereference out of the lambda would bypass
// that check.
Result<void> VarnexImporter::ConfigureLocals(const Context& ctx,
                                             const transformer::LocalsBlockTransformer& step) {
  return UploadBlockFile(ctx, kLocals, Producing<transformer::LocalsBlock>([&] {
                           return step(ctx, *state_.moduleCallIndex);
                         }));
}

Result<void> VarnexImporter::ConfigureMovedBlocks(const Context& ctx,
                                                  const transformer::MovedBlockTransformer& step) {
  return UploadBlockFile(ctx, kMovedBlocks, Producing<transformer::MovedBlock>([&] {
                           return step(ctx, *state_.moduleCallIndex);
                         }));
}

Result<void> VarnexImporter::ConfigureOutputs(const Context& ctx,
                                              const transformer::OutputsTransformer& step) {
  return UploadBlockFile(ctx, kOutputs, Producing<transformer::Outputs>([&] {
                           return step(ctx, *state_.moduleCallIndex);
                         }));
}

Result<void> VarnexImporter::ConfigureProviders(const Context& ctx,
                                                const transformer::ProviderFileTransformer& step) {
  return UploadBlockFile(ctx, kProviders, Producing<transformer::ProviderFile>([&] {
                           return step(ctx, *state_.moduleCallIndex);
                         }));
}

// The step receives no index, which matches the false flag in kTerraformBlocks; if it ever takes
// one, the flag has to change with it.
Result<void> VarnexImporter::ConfigureTerraformBlocks(
    const Context& ctx, const transformer::TerraformBlocksTransformer& step) {
  return UploadBlockFile(ctx, kTerraformBlocks,
                         Producing<transformer::TerraformBlocksFile>([&] { return step(ctx); }));
}

// Sends one request per environment, in the order of the map the step returns. The first failure
// ends the loop, and profiles already created stay, as nothing here removes them. With no
// environments it succeeds without a request.
Result<void> VarnexImporter::ConfigureEnvironments(const Context& ctx,
                                                   const transformer::EnvironmentsProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_CHECK(TopologyKnown(log, state_.topologyId));
  KELVANE_TRY(auto environments, StepResult(log, step(ctx), "error configuring environments"));
  for (const auto& [name, environment] : environments) {
    dunmor::EnvProfileRequest profile;
    profile.SetProfileName(environment.Name);
    std::vector<dunmor::EnvProfileVariable> variables;
    // An environment without variables still gets a profile, with an empty list set explicitly.
    if (environment.Variables) {
      for (const auto& [variable, value] : *environment.Variables) {
        dunmor::EnvProfileVariable entry;
        entry.SetName(variable);
        entry.SetValue(value.Value);
        variables.push_back(std::move(entry));
      }
    }
    profile.SetVariables(std::move(variables));
    // Every imported profile gets this same colour; the environments carry none of their own here.
    profile.SetColor("#FFDD00");
    profile.SetTopologyId(state_.topologyId);
    // The backend goes out as its raw HCL text with editor mode on. Without a backend the field is
    // left unset instead of being sent with empty HCL.
    if (environment.DoesBackendExist()) {
      dunmor::EnvProfileStateBackend backend;
      backend.SetHcl(environment.TFBackendRawHCL);
      backend.SetEditorMode(true);
      profile.SetStateBackend(std::move(backend));
    }
    log.Info("Creating environment profile", {{"environment_name", environment.Name}});
    // The profile is moved into the request, so the log lines after it take the name from the
    // environment.
    auto answer = dunmor_->V1EnvironmentProfileAPI->CreateEnvProfile(ctx)
                      .EnvProfileRequest(std::move(profile))
                      .Execute();
    if (answer.error) {
      log.Error("Error creating environment profile in Tessary",
                WithStatus({lib::ErrorAttr(*answer.error)}, answer.http));
      return FailWrap(*answer.error, "error creating environment profile");
    }
    log.Info("Environment profile created successfully", {{"profileName", environment.Name}});
  }
  return {};
}

// Reads all extra files into memory first and sends them in one metadata update. A read error on
// any file therefore returns before the topology is touched.
Result<void> VarnexImporter::IncludeFiles(const Context& ctx,
                                          const transformer::ExtraFileProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_CHECK(TopologyKnown(log, state_.topologyId));
  KELVANE_TRY(auto extra, StepResult(log, step(ctx), "error transforming extra files"));
  // Every extra file is closed on every way out from here on.
  struct CloseAll {
    // Both members are references, so the guard must be declared after the log and the extra
    // files: locals are destroyed in reverse order, and its destructor still uses both.
    const lib::Logger& log;
    parser::ExtraFileMap& files;
    ~CloseAll() {
      for (auto& [path, file] : files) {
        if (auto closed = file.Close(); !closed) {
          log.Error("Error closing file", {lib::ErrorAttr(closed.error())});
        }
        log.Debug("Closed file in extra files");
      }
    }
  } close_all{log, extra.Files};

  std::map<std::string, std::string> contents;
  for (auto& [path, file] : extra.Files) {
    // A file that is not open is skipped, not treated as an error. Its path stays out of the
    // contents, so a file the topology already has at that path is kept.
    if (!file.IsOpen()) {
      log.Debug("Skipping nil file", {{"filePath", path}});
      continue;
    }
    auto text = file.ReadAll();
    if (!text) {
      log.Error("Error reading file content", {{"filePath", path}, lib::ErrorAttr(text.error())});
      return FailWrap(text.error(), "error reading file content for {}", path);
    }
    contents[path] = std::move(*text);
  }
  // Called even when no content was collected; the metadata is then fetched and sent back with its
  // own files.
  if (auto updated = UpsertTessaryIaCWithAdditionalFiles(ctx, contents); !updated) {
    log.Error("Error updating Tessary IaC with additional files",
              {lib::ErrorAttr(updated.error())});
    return FailWrap(updated.error(), "error updating Tessary IaC with additional files");
  }
  log.Debug("Additional files included successfully", {{"topologyId", state_.topologyId}});
  return {};
}

// Works by fetch, merge and send: the update carries the full file map, not just the additions.
// IncludeFiles has already checked the topology ID, which this method uses without a check of its
// own.
Result<void> VarnexImporter::UpsertTessaryIaCWithAdditionalFiles(
    const Context& ctx, const std::map<std::string, std::string>& files) {
  const lib::Logger log = lib::GetLogger(ctx);
  // The contents must be requested, because the fetched entries go back in the update; without
  // them the existing files would be sent with no content.
  auto fetched = dunmor_->V1TopologyAPI->GetTopologyMetadata(ctx, state_.topologyId)
                     .IncludeFileContents(true)
                     .Execute();
  if (fetched.error) {
    log.Error("Error fetching existing topology metadata",
              {{"topologyId", state_.topologyId}, lib::ErrorAttr(*fetched.error)});
    return FailWrap(*fetched.error, "error fetching existing topology metadata");
  }
  // The fetched files stay as they are (with their contents) unless an extra file takes their
  // path; what the metadata holds besides its files is sent back unchanged.
  dunmor::TopologyMetadata metadata = fetched.result.value_or(dunmor::TopologyMetadata());
  // An answer without a result counts as empty metadata, so the update then holds just the extra
  // files.
  std::map<std::string, dunmor::TopologyMetadataFilesValue> merged = metadata.GetFiles();
  // With fetched files a.tf and b.tf and extra files b.tf and c.tf, the merged map holds a.tf as
  // fetched, b.tf with the new content, and c.tf added. The path serves both as key and as name.
  for (const auto& [path, content] : files) {
    dunmor::TopologyMetadataFilesValue value;
    value.SetName(path);
    value.SetIsDirectory(false);
    value.SetContent(content);
    value.SetType("user-generated");
    merged.insert_or_assign(path, std::move(value));
  }
  dunmor::TopologyMetadata update;
  update.SetFiles(std::move(merged));
  // Carries over the properties the model has no field for. The metadata is moved from here and
  // must not be read afterwards.
  update.AdditionalProperties = std::move(metadata.AdditionalProperties);
  auto answer = dunmor_->V1TopologyAPI->UpdateTopologyMetadata(ctx, state_.topologyId)
                    .TopologyMetadata(std::move(update))
                    .Execute();
  if (answer.error) {
    log.Error("Error updating Tessary IaC metadata",
              {{"topologyId", state_.topologyId}, lib::ErrorAttr(*answer.error)});
    // Returned without a prefix, since IncludeFiles wraps it with its own.
    return Fail(*answer.error);
  }
  return {};
}

}  // namespace kelvane::importer::varnex
