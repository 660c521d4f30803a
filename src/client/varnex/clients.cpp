/*
 * Builds the two platform API clients from connection options and checks them on request. Each
 * one-argument factory makes an HTTP client with its service's time-out and passes it to the
 * two-argument overload, which sets the address and the shared settings. The clients keep the
 * plain options pointer, so the options must outlive them.
 */
#include "client/varnex/clients.hpp"

#include "base/strings.hpp"
#include "client/brelto/configuration.hpp"
#include "client/dunmor/configuration.hpp"
#include "lib/constants.hpp"

namespace kelvane::client::varnex {

namespace {

// Dereferences options, so callers rule out null first.
std::shared_ptr<http::HttpClient> PlatformHTTPClient(const utils::ServerOpts* options,
                                                     Context::Clock::duration timeout) {
  return std::make_shared<http::HttpClient>(http::GetHTTPClient(
      timeout, {options->AuthorizationRequestEnhancer(), options->ProjectIDRequestEnhancer()}));
}

// The settings both clients share: the user agent "<service>/<version>" (the transport sends
// its own in its place), no debug dumps, the given HTTP client.
void Configure(runtime::Configuration& cfg, std::shared_ptr<http::HttpClient> http_client) {
  cfg.UserAgent = lib::ServiceName() + "/" + lib::Version();
  cfg.Debug = false;
  cfg.HTTPClient = std::move(http_client);
}

// The client is tested before the options: an empty client has both pointers null and must report
// invalid_client.
Result<void> CheckClient(const void* api_client, const utils::ServerOpts* options,
                         std::string_view invalid_client) {
  if (api_client == nullptr) return Fail("{}", invalid_client);
  if (options == nullptr) return Fail("invalid server options");
  return options->IsValid();
}

}  // namespace

Result<void> DunmorClient::IsValid() const {
  return CheckClient(apiClient.get(), serverOptions, "invalid dunmor client");
}

Result<void> BreltoClient::IsValid() const {
  return CheckClient(apiClient.get(), serverOptions, "invalid brelto client");
}

DunmorClient NewDunmorClient(const utils::ServerOpts* options) {
  if (options == nullptr) return {};
  return NewDunmorClient(options, PlatformHTTPClient(options, kDunmorTimeout));
}

BreltoClient NewBreltoClient(const utils::ServerOpts* options) {
  if (options == nullptr) return {};
  return NewBreltoClient(options, PlatformHTTPClient(options, kBreltoTimeout));
}

DunmorClient NewDunmorClient(const utils::ServerOpts* options,
                             std::shared_ptr<http::HttpClient> http_client) {
  if (options == nullptr) return {};
  auto cfg = dunmor::NewConfiguration();
  cfg->Servers.at(0).URL = options->base_url + "/dunmor";
  // Must come before the return, which moves cfg into the API client.
  Configure(*cfg, std::move(http_client));
  return DunmorClient{options, dunmor::NewAPIClient(std::move(cfg))};
}

BreltoClient NewBreltoClient(const utils::ServerOpts* options,
                             std::shared_ptr<http::HttpClient> http_client) {
  if (options == nullptr) return {};
  auto cfg = brelto::NewConfiguration();
  auto& server = cfg->Servers.at(0);
  // Fills in just the "{Domain}" part of the configured address and keeps what follows it, which
  // is how "/api" ends up after "/brelto".
  server.URL = base::ReplaceAll(server.URL, "{Domain}", options->base_url + "/brelto");
  Configure(*cfg, std::move(http_client));
  return BreltoClient{options, brelto::NewAPIClient(std::move(cfg))};
}

}  // namespace kelvane::client::varnex
