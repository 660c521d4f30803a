/*
 * Supplies what sets this client apart in the shared runtime: a fresh configuration with its user
 * agent and one local server, and traits with its context keys and error message formatting off.
 */
#include "client/dunmor/configuration.hpp"

namespace kelvane::client::dunmor {

std::shared_ptr<runtime::Configuration> NewConfiguration() {
  auto cfg = std::make_shared<runtime::Configuration>();
  cfg->UserAgent = "kelvane-dunmor-client";
  cfg->Servers = {runtime::ServerConfiguration{"http://localhost", "Local server", {}}};
  return cfg;
}

runtime::ClientTraits Traits() {
  runtime::ClientTraits traits;
  traits.context_keys = {&ContextServerIndex, &ContextOperationServerIndices,
                         &ContextServerVariables, &ContextOperationServerVariables};
  traits.format_error_message = false;
  return traits;
}

}  // namespace kelvane::client::dunmor
