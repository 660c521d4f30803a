/*
 * Turns server options and a provider name into a ready importer, returning at the first check
 * that fails. The two API clients are moved out of their wrappers into the importer, and its
 * construction can still fail with an error that is passed on without a prefix.
 */
#include "importer/platform_importer.hpp"

#include "client/brelto/model_cloud_provider.hpp"
#include "client/varnex/clients.hpp"
#include "importer/varnex/varnex_importer.hpp"

namespace kelvane::importer {

Result<std::unique_ptr<Importer>> NewVarnexImporter(const utils::ServerOpts* server_opts,
                                                    std::string_view cloud_provider) {
  // This must precede the base URL check, which reads through the pointer.
  if (server_opts == nullptr) return Fail("serverOpts cannot be nil");
  if (server_opts->base_url.empty()) return Fail("base URL cannot be empty");
  // Parsed only to reject unknown names; the importer receives the original text.
  auto provider = client::brelto::NewCloudProviderFromValue(cloud_provider);
  if (!provider) return FailWrap(provider.error(), "invalid cloud provider {}", cloud_provider);
  client::varnex::DunmorClient dunmor = client::varnex::NewDunmorClient(server_opts);
  if (auto valid = dunmor.IsValid(); !valid) {
    return FailWrap(valid.error(), "failed to create dunmor client");
  }
  client::varnex::BreltoClient brelto = client::varnex::NewBreltoClient(server_opts);
  if (auto valid = brelto.IsValid(); !valid) {
    return FailWrap(valid.error(), "failed to create brelto client");
  }
  KELVANE_TRY(auto importer,
              varnex::NewVarnexImporterWithClients(std::move(dunmor.apiClient),
                                                   std::move(brelto.apiClient), cloud_provider));
  return std::unique_ptr<Importer>(std::move(importer));
}

}  // namespace kelvane::importer
