/*
 * Builds the importer over its two API clients and carries the steps that tie a run to one Tessary
 * and its topology. InitializeIaC finds the Tessary by name, wipes or creates it as the options
 * ask, then asks the other service for the topology's id. The three identifiers reach the shared
 * state together, after all of that has succeeded, and later steps such as PublishLocalModules
 * read them from there. FetchRelevantMetadata finally reports them to the caller. Failures are
 * logged where they occur and wrapped once more by each caller, so a message reads from the outer
 * step to the cause.
 */
#include "importer/varnex/varnex_importer.hpp"

#include <vector>

#include "base/strings.hpp"
#include "client/brelto/api_tessarys.hpp"
#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_tessary_config_core.hpp"
#include "client/dunmor/api_v1_custom_resource_template.hpp"
#include "client/dunmor/api_v1_integrations.hpp"
#include "client/dunmor/api_v1_topology.hpp"
#include "client/dunmor/model_minimal_topology_request_config.hpp"
#include "importer/varnex/log_attrs.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::varnex {

namespace brelto = client::brelto;
namespace dunmor = client::dunmor;

VarnexImporter::VarnexImporter(std::shared_ptr<dunmor::APIClient> dunmor,
                               std::shared_ptr<brelto::APIClient> brelto,
                               std::unique_ptr<VarnexModuleFinder> finder,
                               brelto::CloudProvider provider)
    : dunmor_(std::move(dunmor)),
      brelto_(std::move(brelto)),
      moduleFinder_(std::move(finder)),
      cloudProvider_(std::move(provider)) {}

Result<std::unique_ptr<VarnexImporter>> NewVarnexImporterWithClients(
    std::shared_ptr<dunmor::APIClient> dunmor, std::shared_ptr<brelto::APIClient> brelto,
    std::string_view cloud_provider) {
  // The provider is checked first, so an unknown value fails before a finder or an importer is
  // built.
  auto provider = brelto::NewCloudProviderFromValue(cloud_provider);
  if (!provider) return FailWrap(provider.error(), "invalid cloud provider {}", cloud_provider);
  // Must come before the return statement, which moves `dunmor` away; the finder shares ownership
  // of the template API.
  auto finder = NewModuleFinder(dunmor->V1CustomResourceTemplateAPI);
  return std::make_unique<VarnexImporter>(std::move(dunmor), std::move(brelto), std::move(finder),
                                          std::move(*provider));
}

// --- Initialisation -----------------------------------------------------------------------

Result<void> VarnexImporter::InitializeIaC(const Context& ctx, InitIaCOpts opts) {
  const lib::Logger log = lib::GetLogger(ctx);
  log.Debug("Initializing IaC");
  std::string tessary_id;
  auto topology_id = InitializeIaCWithTessaryName(ctx, opts, &tessary_id);
  if (!topology_id) {
    log.Error("Error initializing IaC with tessary name", {lib::ErrorAttr(topology_id.error())});
    return FailWrap(topology_id.error(), "error initializing IaC with tessary name");
  }
  log.Debug("Tessary initialized successfully",
            {{"tessaryName", opts.GetIacName()}, {"topologyId", *topology_id}});
  // The state is written after the last request has succeeded. If the topology look-up fails, a
  // Tessary may already have been created or wiped, yet no identifier is recorded.
  state_.topologyId = *topology_id;
  state_.tessaryId = tessary_id;
  state_.tessaryName = opts.GetIacName();
  return {};
}

// Looks the Tessary up by name, wipes or creates it, and gives its topology's id (and the
// Tessary's through `tessary_id`). Only a Tessary whose name equals the requested one exactly
// is taken: the search may answer others too, and nothing is wiped on a guess.
Result<std::string> VarnexImporter::InitializeIaCWithTessaryName(const Context& ctx,
                                                                 const InitIaCOpts& opts,
                                                                 std::string* tessary_id) {
  const lib::Logger log = lib::GetLogger(ctx);
  const std::string& name = opts.GetIacName();
  // Refused before the search, so an empty name sends no request.
  if (name.empty()) return Fail("iac name is required");

  auto found = brelto_->TessarysAPI->GetTessarys(ctx).Name(name).Execute();
  std::vector<brelto::Tessary> named;
  if (found.error) {
    // A 404 means that nothing has this name and leaves `named` empty, which leads to the creation
    // branch. Any other error ends the step: taking a 403 for "not found" would create a second
    // Tessary of the same name.
    if (found.http && found.http->status_code == 404) {
      log.Debug("No existing tessarys found, will create new tessary");
    } else {
      log.Error("Error retrieving existing tessarys",
                WithStatus({lib::ErrorAttr(*found.error)}, found.http));
      return FailWrap(*found.error, "error retrieving existing tessarys");
    }
  } else if (found.result) {
    for (brelto::Tessary& tessary : *found.result) {
      // Keeps exact matches: a search for "shop" that also answers "shop-old" leaves one entry.
      // Moving is fine because the answer is not read again.
      if (tessary.GetName() == name) named.push_back(std::move(tessary));
    }
  }
  // Two Tessarys of the same name give no ground for choosing one to wipe, so the step stops and
  // lists their ids for the user to sort out.
  if (named.size() > 1) {
    std::vector<std::string> ids;
    for (const auto& tessary : named) ids.push_back(tessary.GetUuid());
    return Fail("found {} tessarys named {}: {}; remove or rename all but one", named.size(), name,
                base::JoinStrings(ids, ", "));
  }

  if (named.size() == 1) {
    *tessary_id = named.front().GetUuid();
    log.Debug("Found existing tessary, will use existing tessary",
              {{"tessaryName", name}, {"tessaryId", *tessary_id}});
    // Without the wipe option the existing Tessary is taken with its present content. The id that
    // the wipe returns is the one already stored, so just its success is looked at.
    if (opts.GetWipeExistingIaC()) {
      auto wiped = WipeExistingTessary(ctx, named.front());
      if (!wiped) {
        log.Error("Error wiping existing tessary", {lib::ErrorAttr(wiped.error())});
        return FailWrap(wiped.error(), "error wiping existing tessary");
      }
    }
  } else {
    // Tested before creation, so a caller that insists on an existing Tessary leaves nothing
    // behind.
    if (opts.GetFailIfIaCNotFound()) return Fail("tessary not found");
    auto created = CreateNewTessary(ctx, name);
    if (!created) {
      log.Error("Error creating new tessary", {lib::ErrorAttr(created.error())});
      return FailWrap(created.error(), "error creating new tessary");
    }
    *tessary_id = *created;
  }

  // Both branches have set `*tessary_id` by now, so a found and a new Tessary get their topology
  // the same way.
  auto topology_id = GetTopologyIdFromTessary(ctx, *tessary_id);
  if (!topology_id) {
    log.Error("Error retrieving topology ID", {lib::ErrorAttr(topology_id.error())});
    return FailWrap(topology_id.error(), "error retrieving topology ID");
  }
  return topology_id;
}

// Wipes by importing a topology without resources over the existing one; the Tessary itself and
// its id remain. An archived Tessary is refused here, before any request.
Result<std::string> VarnexImporter::WipeExistingTessary(const Context& ctx,
                                                        const brelto::Tessary& tessary) {
  const lib::Logger log = lib::GetLogger(ctx);
  if (tessary.GetArchived()) {
    return Fail("tessary {} is archived and cannot be wiped, please unarchive it first",
                tessary.GetName());
  }
  log.Debug("Wiping existing tessary", {{"tessaryId", tessary.GetUuid()}});
  dunmor::MinimalTopologyRequestConfig config;
  // The resource list below is empty on purpose, and this setting asks the import to accept that.
  config.SetAllowEmptyResourcesDuringImport(true);
  dunmor::MinimalTopologyRequest request;
  request.SetConfig(std::move(config));
  request.SetResources({});
  auto answer = dunmor_->V1IntegrationsAPI->ImportMinimalTopology(ctx, tessary.GetUuid())
                    .MinimalTopologyRequest(std::move(request))
                    .OverrideExistingTopology(true)
                    .Execute();
  if (answer.error) {
    log.Error("Error wiping existing tessary",
              WithStatus({lib::ErrorAttr(*answer.error)}, answer.http));
    return FailWrap(*answer.error, "error wiping existing tessary");
  }
  log.Debug("Existing tessary wiped successfully", {{"tessaryId", tessary.GetUuid()}});
  return tessary.GetUuid();
}

Result<std::string> VarnexImporter::CreateNewTessary(const Context& ctx, const std::string& name) {
  const lib::Logger log = lib::GetLogger(ctx);
  brelto::TessaryConfigCore core;
  // Passes a copy: the member is needed again when local modules are published.
  core.SetProvider(cloudProvider_);
  brelto::TessaryCreate body;
  body.SetName(name);
  body.SetCoreConfig(std::move(core));
  body.SetIncludeDefaultPolicies(true);
  auto answer = brelto_->TessarysAPI->CreateTessarys(ctx)
                    .TessaryCreate(std::move(body))
                    .DefaultComponents(brelto::TopologyInitializationDefaults("none"))
                    .Execute();
  if (answer.error) {
    log.Error("Error creating tessary", WithStatus({lib::ErrorAttr(*answer.error)}, answer.http));
    return FailWrap(*answer.error, "error creating tessary");
  }
  // Without an id the topology look-up that follows has nothing to ask for, so an answer without a
  // body or with an empty id counts as a failure.
  if (!answer.result || answer.result->GetUuid().empty()) {
    log.Error("Received empty response when creating tessary");
    return Fail("received empty response when creating tessary {}", name);
  }
  log.Debug("Tessary created successfully", {{"tessaryId", answer.result->GetUuid()}});
  return answer.result->GetUuid();
}

Result<std::string> VarnexImporter::GetTopologyIdFromTessary(const Context& ctx,
                                                             const std::string& tessary_id) {
  const lib::Logger log = lib::GetLogger(ctx);
  auto answer =
      dunmor_->V1TopologyAPI->V1GetTopologyFromTessaryId(ctx).TessaryId(tessary_id).Execute();
  if (answer.error) {
    log.Error("Error retrieving topology ID",
              WithStatus({lib::ErrorAttr(*answer.error)}, answer.http));
    return FailWrap(*answer.error, "error retrieving topology ID");
  }
  // An answer can come without an error and still without a body; this test keeps the dereferences
  // below off an empty result.
  if (!answer.result) {
    log.Error("Received empty response when retrieving topology ID");
    return Fail("received empty response when retrieving topology ID");
  }
  log.Debug("Topology ID retrieved successfully", {{"topologyId", answer.result->GetId()}});
  return answer.result->GetId();
}

// --- The run's results --------------------------------------------------------------------

Result<std::optional<ImporMetadata>> VarnexImporter::FetchRelevantMetadata(const Context& ctx) {
  const lib::Logger log = lib::GetLogger(ctx);
  ImporMetadata metadata;
  // The values are references into the state, so the table copies no strings and must not outlive
  // this call.
  const struct {
    const char* key;
    const std::string& value;
    const char* warning;
  } entries[] = {
      {"topologyId", state_.topologyId, "Topology ID not found in metadata or is empty, skipping"},
      {"tessaryId", state_.tessaryId, "Tessary ID not found in metadata or is empty, skipping"},
      {"tessaryName", state_.tessaryName,
       "Tessary name not found in metadata or is empty, skipping"},
  };
  for (const auto& entry : entries) {
    // An identifier that was not recorded costs a warning and its key, not the step. Before
    // InitializeIaC the result is therefore an empty map inside a filled optional, not nullopt.
    if (entry.value.empty()) {
      log.Warn(entry.warning);
      continue;
    }
    metadata[entry.key] = entry.value;
  }
  return std::optional<ImporMetadata>(std::move(metadata));
}

}  // namespace kelvane::importer::varnex
