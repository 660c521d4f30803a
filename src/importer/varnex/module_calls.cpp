// Module calls: one topology resource per bound block, their configurations in one batch, and
// one connection per depends_on entry.

#include <algorithm>
#include <vector>

#include "client/dunmor/api_v1_resource.hpp"
#include "client/dunmor/api_v1_resource_connection.hpp"
#include "client/dunmor/model_connection_type.hpp"
#include "client/dunmor/model_module_provider_reference.hpp"
#include "client/dunmor/model_resource_configuration_v2_object.hpp"
#include "client/dunmor/model_resource_configuration_v2_syntax.hpp"
#include "hcl/writer.hpp"
#include "importer/varnex/log_attrs.hpp"
#include "importer/varnex/sorted_keys.hpp"
#include "importer/varnex/varnex_importer.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::varnex {

namespace dunmor = client::dunmor;
namespace runtime = client::runtime;

namespace {

// Creates the resource of one bound block: first by the template's base id and its latest
// version, then, when that fails for whatever reason, by the exact template version.
runtime::ApiResponse<dunmor::TopologyResourceWithMisconfigurations> CreateResourceInVarnex(
    const Context& ctx, dunmor::V1ResourceAPI& api, const std::string& topology_id,
    const VarnexModuleMetadata& meta) {
  dunmor::TopologyResource latest;
  latest.SetResourceType(meta.resourceType);
  latest.SetIacType("Terraform");
  latest.SetTemplateRefName("Latest");
  latest.SetTemplateBaseId(meta.customResourceBaseID);
  auto answer = api.CreateResource(ctx, topology_id).TopologyResource(std::move(latest)).Execute();
  if (answer.Ok()) return answer;

  // A fresh request, so the base id and the "Latest" reference of the first attempt are not sent
  // along with the exact template id.
  dunmor::TopologyResource exact;
  exact.SetResourceType(meta.resourceType);
  exact.SetIacType("Terraform");
  exact.SetTemplateId(meta.customResourceID);
  // Overwrites the first answer, so if both attempts fail, only the second one's error is logged
  // and returned.
  answer = api.CreateResource(ctx, topology_id).TopologyResource(std::move(exact)).Execute();
  if (!answer.Ok()) {
    lib::GetLogger(ctx).Error("Failed to create resource in Varnex",
                              {lib::ErrorAttr(*answer.error),
                               {"moduleName", meta.resourceType},
                               {"moduleId", meta.customResourceID}});
    // Names the resource type and template id; ConfigureModuleCalls adds the block address in
    // front when it wraps the error again.
    answer.error =
        Wrap(*answer.error, "failed to create resource in Varnex for resourceType {} and id {}",
             meta.resourceType, meta.customResourceID);
  }
  return answer;
}

}  // namespace

// Decides in ConfigV1ToConfigV2 whether a string is sent as an HCL expression or as a JSON value.
bool ShouldStripInterpolationWrapper(std::string_view text) {
  return hcl::write::IsSingleInterpolation(text);
}

// Tags each input with the syntax its value is written in. Inputs that are not a JSON object, null
// included, give an empty map instead of an error.
std::map<std::string, dunmor::ResourceConfigurationV2Object> ConfigV1ToConfigV2(
    const transformer::ModuleConfiguration& inputs) {
  std::map<std::string, dunmor::ResourceConfigurationV2Object> config;
  if (!inputs.is_object()) return config;
  for (const auto& [name, value] : inputs.items()) {
    dunmor::ResourceConfigurationV2Object entry;
    // The type test must come first, because taking a string reference requires a string value.
    if (value.is_string() && ShouldStripInterpolationWrapper(value.get_ref<const std::string&>())) {
      const std::string& text = value.get_ref<const std::string&>();
      entry.SetSyntax(dunmor::ResourceConfigurationV2Syntax("hcl"));
      // Cuts the two opening characters and the closing one. "${var.region}" has 13 characters, so
      // substr(2, 10) leaves var.region.
      entry.SetValue(text.substr(2, text.size() - 3));
    } else {
      entry.SetSyntax(dunmor::ResourceConfigurationV2Syntax("json"));
      // Everything else keeps its JSON type: the number 3 stays a number and a list stays a list.
      entry.SetValue(value);
    }
    config.emplace(name, std::move(entry));
  }
  return config;
}

// Runs in a fixed order: create a resource per block, give the new IDs to the step, store the
// index it returns, send the configurations, then connect dependencies. The IDs must exist first
// because the later requests address resources by them. A failure stops the sequence and leaves
// the resources created so far in the topology.
Result<void> VarnexImporter::ConfigureModuleCalls(
    const Context& ctx, const transformer::RootModuleCallsTransformer& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  if (state_.topologyId.empty()) {
    log.Error("Topology ID not found in context or is empty");
    return Fail("topology ID not found in context or is empty");
  }
  transformer::BlockToModuleCallMetadata calls;
  for (const auto& address : SortedKeys(state_.blockToModuleMeta)) {
    auto answer = CreateResourceInVarnex(ctx, *dunmor_->V1ResourceAPI, state_.topologyId,
                                         *state_.blockToModuleMeta.at(address));
    if (answer.error) {
      log.Error("Error creating resource in Tessary",
                WithStatus({{"blockAddress", address.String()}, lib::ErrorAttr(*answer.error)},
                           answer.http));
      return FailWrap(*answer.error, "error creating resource for block {}", address.String());
    }
    // A successful answer without an ID is an error as well: the update and the connections could
    // not refer to that resource.
    if (!answer.result || answer.result->GetId().empty()) {
      log.Error("Received empty response when creating resource",
                {{"blockAddress", address.String()}});
      return Fail("received empty response when creating resource for block {}", address.String());
    }
    // This map from block address to resource ID is what the step uses to build its module calls.
    calls[address] = transformer::ModuleCallMetadata(answer.result->GetId());
    log.Debug("Resource created successfully",
              {{"blockAddress", address.String()}, {"resourceID", answer.result->GetId()}});
  }

  KELVANE_TRY(auto index,
              StepResult(log, step(ctx, calls), "error transforming root module calls"));
  // Stored for the later block uploads that require an index. The local copy is still needed
  // below, so it is not moved. The state keeps the index even if the update that follows fails.
  state_.moduleCallIndex = index;

  if (auto updated = UpdateResources(ctx, index); !updated) {
    log.Error("Error updating resources", {lib::ErrorAttr(updated.error())});
    return FailWrap(updated.error(), "error updating resources");
  }
  for (const auto& address : SortedKeys(index)) {
    const transformer::ModuleCall& call = index.at(address);
    if (auto connected = CreateDependsOnConnections(ctx, call); !connected) {
      log.Error("Error creating depends_on connections",
                {{"blockAddress", address.String()}, lib::ErrorAttr(connected.error())});
      return FailWrap(connected.error(), "error creating depends_on connections for block {}",
                      address.String());
    }
    log.Debug("Module call configured successfully",
              {{"blockAddress", address.String()}, {"resourceID", call.Id()}});
  }
  // Counts the resources created, not the entries of the index the step returned.
  log.Debug("Module calls configured successfully", {{"module_call_count", calls.size()}});
  return {};
}

// Collects the configuration, provider bindings and identifier of every call, then sends them in a
// single request, so one error covers the whole batch. An empty index still sends a request, with
// an empty list.
Result<void> VarnexImporter::UpdateResources(const Context& ctx,
                                             const transformer::ModuleCallIndex& index) {
  const lib::Logger log = lib::GetLogger(ctx);
  std::vector<dunmor::UpdateResourceRequest> updates;
  for (const auto& address : SortedKeys(index)) {
    const transformer::ModuleCall& call = index.at(address);
    dunmor::UpdateResourceRequest update;
    update.SetResourceId(call.Id());
    runtime::AnyMap configuration;
    for (const auto& [name, value] : ConfigV1ToConfigV2(call.ModuleConfig())) {
      // The request takes an untyped map, so each typed entry is converted to its own map of
      // syntax and value.
      configuration[name] = *value.ToMap();
    }
    update.SetConfiguration(std::move(configuration));
    std::map<std::string, dunmor::ModuleProviderReference> bindings;
    for (const transformer::ProviderRef& provider : call.ProviderRefs()) {
      dunmor::ModuleProviderReference reference;
      reference.SetName(provider.Name);
      reference.SetAlias(provider.Alias);
      // Keyed by configuration name: if two references share one, the later replaces the earlier.
      bindings.insert_or_assign(provider.ConfigurationName(), std::move(reference));
    }
    update.SetProviderBindings(std::move(bindings));
    update.SetIdentifier(call.Identifier());
    updates.push_back(std::move(update));
  }
  auto answer = dunmor_->V1ResourceAPI->UpdateResources(ctx, state_.topologyId)
                    .UpdateResourceRequest(std::move(updates))
                    .Execute();
  if (answer.error) {
    log.Error("Error updating resource configuration in Tessary", {lib::ErrorAttr(*answer.error)});
    return FailWrap(*answer.error, "error updating resource configuration");
  }
  log.Debug("Resources updated successfully");
  return {};
}

// Sends one request per depends_on entry and stops at the first failure; connections made before
// it remain. A call without entries succeeds without a request.
Result<void> VarnexImporter::CreateDependsOnConnections(const Context& ctx,
                                                        const transformer::ModuleCall& call) {
  const lib::Logger log = lib::GetLogger(ctx);
  for (const transformer::DependsOnRef& parent : call.DependsOnRefs()) {
    dunmor::NewTopologyResourceConnectionRequest request;
    // The connection points from the dependency to the dependent: if block B lists A in
    // depends_on, A is the source and B the target.
    request.SetSourceResourceId(parent.ParentBlockID);
    request.SetTargetResourceId(call.Id());
    request.SetConnectionType(dunmor::ConnectionType("DEPENDSON"));
    auto answer = dunmor_->V1ResourceConnectionAPI->CreateResourceConnection(ctx, state_.topologyId)
                      .NewTopologyResourceConnectionRequest(std::move(request))
                      .Execute();
    if (answer.error) {
      log.Error("Error creating depends_on connection in Tessary",
                WithStatus({{"sourceID", parent.ParentBlockID},
                            {"targetResourceID", call.Id()},
                            lib::ErrorAttr(*answer.error)},
                           answer.http));
      return FailWrap(*answer.error, "error creating depends_on connection for resource {}",
                      call.Id());
    }
    log.Debug("Depends_on connection created successfully",
              {{"sourceID", parent.ParentBlockID}, {"targetResourceID", call.Id()}});
  }
  return {};
}

}  // namespace kelvane::importer::varnex
