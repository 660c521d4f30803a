// Binding module calls to module templates: remote module calls to the templates the platform
// offers, local modules to template versions published for them.

#include <algorithm>
#include <vector>

#include "base/hash.hpp"
#include "base/strings.hpp"
#include "client/dunmor/api_v1_custom_resource_template.hpp"
#include "client/dunmor/model_custom_resource_source.hpp"
#include "client/dunmor/model_iac_type.hpp"
#include "importer/varnex/log_attrs.hpp"
#include "importer/varnex/sorted_keys.hpp"
#include "importer/varnex/varnex_importer.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::varnex {

namespace dunmor = client::dunmor;

// Collects the source of each remote call, looks them all up with one FindModules call, then binds
// block by block in address order. Sorted addresses make the failure repeatable: with two
// unmatched blocks, the error names the one that sorts first. Blocks bound before it keep their
// entry in the state.
Result<void> VarnexImporter::ResolveRemoteModuleRefs(
    const Context& ctx, const transformer::RemoteModulesIndexProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  KELVANE_TRY(auto index, StepResult(log, step(ctx), "failed to get remote modules index"));
  const auto addresses = SortedKeys(index);
  SearchModules searches;
  // Repeated sources may stay in the list. The finder's map is keyed by source and version, so two
  // blocks that call the same module at the same version read the same entry below.
  for (const auto& address : addresses) searches.push_back(index.at(address));
  auto found = moduleFinder_->FindModules(ctx, searches);
  if (!found) {
    log.Error("Failed to find varnex modules", {lib::ErrorAttr(found.error())});
    return FailWrap(found.error(), "failed to find varnex modules");
  }
  for (const auto& address : addresses) {
    const parser::TFModuleSource& source = index.at(address);
    // FindModules gives nullopt for an empty search list, so the optional is tested before it is
    // dereferenced.
    const VarnexModule* module = *found ? (*found)->Find(source) : nullptr;
    if (module == nullptr) {
      log.Error("remote module ref not found in varnex modules",
                {{"tfModuleSource", source.Source}, {"blockAddress", address.String()}});
      return Fail("remote module ref {} for block {} is not present in varnex modules",
                  source.String(), address.String());
    }
    // The initialisers are positional and follow the struct's field order: resource type, version
    // id, base id. Each remote block gets a record of its own.
    state_.blockToModuleMeta[address] = std::make_shared<VarnexModuleMetadata>(
        VarnexModuleMetadata{module->ResourceType, module->Id, module->BaseId});
  }
  log.Debug("Modules resolved successfully", {{"module_count", state_.blockToModuleMeta.size()}});
  return {};
}

// Needs the Tessary id that InitializeIaC stores, because every published template names its
// Tessary. That is checked before `step` runs, so a call made too early produces and sends
// nothing.
Result<void> VarnexImporter::PublishLocalModules(
    const Context& ctx, const transformer::LocalModulesIndexProvider& step) {
  const lib::Logger log = lib::GetLogger(ctx);
  if (state_.tessaryId.empty()) {
    log.Error("Tessary ID not found in context or is empty");
    return Fail("tessary ID not found in context or is empty");
  }
  KELVANE_TRY(auto index, StepResult(log, step(ctx), "failed to get local modules index"));
  for (const auto& name : SortedKeys(index)) {
    const transformer::LocalModuleRef& ref = index.at(name);
    // One record per module: CreateModule fills it once and every block of the module then points
    // to it. It enters the state after the publication succeeded, so a failed module leaves no
    // half-filled binding.
    auto meta = std::make_shared<VarnexModuleMetadata>();
    if (auto created = CreateModule(ctx, ref, *meta); !created) {
      std::vector<std::string> blocks;
      for (const auto& address : ref.BlockAddresses()) blocks.push_back(address.String());
      return FailWrap(created.error(), "failed to create module for blocks {}",
                      base::FormatList(blocks));
    }
    for (const auto& address : ref.BlockAddresses()) state_.blockToModuleMeta[address] = meta;
  }
  // The count is of bound blocks, remote ones included: one local module used by three blocks adds
  // 3.
  log.Debug("Modules created successfully", {{"module_count", state_.blockToModuleMeta.size()}});
  return {};
}

// Publishes one local module as a new version of a template of its own and fills `meta` with
// the published template.
Result<void> VarnexImporter::CreateModule(const Context& ctx,
                                          const transformer::LocalModuleRef& ref,
                                          VarnexModuleMetadata& meta) {
  const lib::Logger log = lib::GetLogger(ctx);
  const std::string& name = ref.Name();
  auto blob = ref.Base64EncodedBlob();
  if (!blob) return FailWrap(blob.error(), "failed to get base64 encoded blob for module {}", name);

  dunmor::CustomResourceSource source;
  source.SetType("BLOB");
  dunmor::CustomTemplateReq request;
  // The resource type must be an identifier while the label keeps the raw name: "my module.v2" is
  // sent as "my_module_v2" with the label "my module.v2".
  request.SetResourceType(base::TFIdentifier(name));
  request.SetLabel(name);
  request.SetProvider(base::AsciiLower(cloudProvider_.Value()));
  request.SetTemplate("//");
  request.SetIacType(dunmor::IacType("Terraform"));
  request.SetSource(std::move(source));
  request.SetBlob(std::move(*blob));
  request.SetVersionName("0.0.0-experimental");
  request.SetTessaryId(state_.tessaryId);

  // The version name above is a constant, so a repeated import sends the same one again;
  // OverwriteVersion asks the platform to replace that version.
  auto answer =
      dunmor_->V1CustomResourceTemplateAPI->CreateNewResourceTemplateVersionByResourceType(ctx)
          .CustomTemplateReq(std::move(request))
          .ProbeModuleVariables(true)
          .ProbeModuleOutputs(true)
          .OverwriteVersion(true)
          .Execute();
  // An error that came with an HTTP answer goes on to the status check, so that the message can
  // give the status code.
  if (answer.error) {
    log.Error("Failed to publish module",
              WithStatus({lib::ErrorAttr(*answer.error), {"moduleIdentifier", name}}, answer.http));
    // Without an answer there is no status to report: the cause is the error.
    if (!answer.http) return FailWrap(*answer.error, "failed to publish module {}", name);
  }
  if (!answer.http) return Fail("failed to publish module {}: no response", name);
  // Creation must answer 201 exactly; another success code such as 200 counts as a failure.
  if (answer.http->status_code != 201) {
    log.Error("Failed to publish module", {{"status_code", answer.http->status_code}});
    return Fail("failed to publish module {}, status code: {}", name, answer.http->status_code);
  }
  // All three values go into the binding, so an answer that lacks one is refused before `meta` is
  // touched.
  if (!answer.result || answer.result->GetId().empty() ||
      answer.result->GetResourceType().empty() || answer.result->GetBaseId().empty()) {
    log.Error("Failed to publish module", {{"moduleIdentifier", name}});
    return Fail(
        "failed to publish module {}: the answer lacks the template's id, base id or "
        "resource type",
        name);
  }
  meta.resourceType = answer.result->GetResourceType();
  meta.customResourceID = answer.result->GetId();
  meta.customResourceBaseID = answer.result->GetBaseId();
  return {};
}

}  // namespace kelvane::importer::varnex
