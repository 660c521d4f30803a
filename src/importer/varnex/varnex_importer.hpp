#pragma once

// VarnexImporter: the importer that writes an import into a Tessary of the platform and the one
// topology that the IaC service keeps for it. The runner calls its thirteen operations in order
// on one thread; what one step learns for a later one stays in the importer's state.
//
//   step                        platform calls
//   ResolveRemoteModuleRefs     paged template search (none without remote module calls)
//   InitializeIaC               GetTessarys; ImportMinimalTopology (wipe) or CreateTessarys;
//                               V1GetTopologyFromTessaryId
//   PublishLocalModules         one template version per local module
//   ConfigureModuleCalls        one CreateResource per bound block (a second attempt by
//                               template id), one UpdateResources, one connection per depends_on
//   Configure<block file>       one upload of the generated file, when there is one
//   ConfigureEnvironments       one CreateEnvProfile per environment
//   IncludeFiles                GetTopologyMetadata, UpdateTopologyMetadata
//   FetchRelevantMetadata       none: "topologyId", "tessaryId", "tessaryName"
//
// Nothing sent is undone after a later failure. Log lines never carry the token, the query
// values of a URL or a response body.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "client/brelto/client.hpp"
#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_tessary.hpp"
#include "client/dunmor/client.hpp"
#include "client/dunmor/model_resource_configuration_v2_object.hpp"
#include "importer/importer.hpp"
#include "importer/varnex/module_finder.hpp"
#include "transformer/module_call.hpp"

namespace kelvane::importer::varnex {

// The module template a block is bound to.
struct VarnexModuleMetadata {
  std::string resourceType;
  std::string customResourceID;      // the template version
  std::string customResourceBaseID;  // shared by the template's versions
};

// Block address -> binding; the blocks of one published local module share one record.
using BlockToVarnexModuleMetadata =
    std::unordered_map<parser::HCLBlockAddress, std::shared_ptr<VarnexModuleMetadata>>;

struct VarnexImporterState {
  std::string topologyId;
  std::string tessaryId;
  std::string tessaryName;
  BlockToVarnexModuleMetadata blockToModuleMeta;
  std::optional<transformer::ModuleCallIndex> moduleCallIndex;
};

class VarnexImporter final : public Importer {
 public:
  VarnexImporter(std::shared_ptr<client::dunmor::APIClient> dunmor,
                 std::shared_ptr<client::brelto::APIClient> brelto,
                 std::unique_ptr<VarnexModuleFinder> finder,
                 client::brelto::CloudProvider provider);

  Result<void> ResolveRemoteModuleRefs(
      const Context& ctx, const transformer::RemoteModulesIndexProvider& step) override;
  Result<void> InitializeIaC(const Context& ctx, InitIaCOpts opts) override;
  Result<void> PublishLocalModules(const Context& ctx,
                                   const transformer::LocalModulesIndexProvider& step) override;
  Result<void> ConfigureModuleCalls(const Context& ctx,
                                    const transformer::RootModuleCallsTransformer& step) override;
  Result<void> ConfigureVariables(const Context& ctx,
                                  const transformer::VariablesTransformer& step) override;
  Result<void> ConfigureLocals(const Context& ctx,
                               const transformer::LocalsBlockTransformer& step) override;
  Result<void> ConfigureMovedBlocks(const Context& ctx,
                                    const transformer::MovedBlockTransformer& step) override;
  Result<void> ConfigureOutputs(const Context& ctx,
                                const transformer::OutputsTransformer& step) override;
  Result<void> ConfigureProviders(const Context& ctx,
                                  const transformer::ProviderFileTransformer& step) override;
  Result<void> ConfigureTerraformBlocks(
      const Context& ctx, const transformer::TerraformBlocksTransformer& step) override;
  Result<void> ConfigureEnvironments(const Context& ctx,
                                     const transformer::EnvironmentsProvider& step) override;
  Result<void> IncludeFiles(const Context& ctx,
                            const transformer::ExtraFileProvider& step) override;
  Result<std::optional<ImporMetadata>> FetchRelevantMetadata(const Context& ctx) override;

  const VarnexImporterState& State() const { return state_; }

  // One kind of generated root file and how it is uploaded (block_files.cpp).
  struct BlockUpload;

 private:
  Result<void> UploadBlockFile(const Context& ctx, const BlockUpload& kind,
                               const std::function<Result<transformer::GeneratedFile>()>& produce);
  Result<std::string> InitializeIaCWithTessaryName(const Context& ctx, const InitIaCOpts& opts,
                                                   std::string* tessary_id);
  Result<std::string> WipeExistingTessary(const Context& ctx,
                                          const client::brelto::Tessary& tessary);
  Result<std::string> CreateNewTessary(const Context& ctx, const std::string& name);
  Result<std::string> GetTopologyIdFromTessary(const Context& ctx, const std::string& tessary_id);
  Result<void> CreateModule(const Context& ctx, const transformer::LocalModuleRef& ref,
                            VarnexModuleMetadata& meta);
  Result<void> UpdateResources(const Context& ctx, const transformer::ModuleCallIndex& index);
  Result<void> CreateDependsOnConnections(const Context& ctx, const transformer::ModuleCall& call);
  Result<void> UpsertTessaryIaCWithAdditionalFiles(const Context& ctx,
                                                   const std::map<std::string, std::string>& files);

  std::shared_ptr<client::dunmor::APIClient> dunmor_;
  std::shared_ptr<client::brelto::APIClient> brelto_;
  std::unique_ptr<VarnexModuleFinder> moduleFinder_;
  client::brelto::CloudProvider cloudProvider_;
  VarnexImporterState state_;
};

// Whether `text` is exactly one interpolation "${...}" whose closing brace is its last
// character.
bool ShouldStripInterpolationWrapper(std::string_view text);

// Module inputs (an object) as configuration values: an interpolation "${x}" as
// {"_syntax":"hcl","_value":"x"}, every other value as {"_syntax":"json","_value":<the value>}.
std::map<std::string, client::dunmor::ResourceConfigurationV2Object> ConfigV1ToConfigV2(
    const transformer::ModuleConfiguration& inputs);

// The platform importer over configured clients (NewVarnexImporter builds them from the server
// options); the cloud provider must be one of CloudProvider's values.
Result<std::unique_ptr<VarnexImporter>> NewVarnexImporterWithClients(
    std::shared_ptr<client::dunmor::APIClient> dunmor,
    std::shared_ptr<client::brelto::APIClient> brelto, std::string_view cloud_provider);

}  // namespace kelvane::importer::varnex
