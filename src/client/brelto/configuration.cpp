/*
 * Supplies the defaults and runtime traits with which the shared client runtime is set up for
 * Brelto.
 */
#include "client/brelto/configuration.hpp"

namespace kelvane::client::brelto {

std::shared_ptr<runtime::Configuration> NewConfiguration() {
  auto cfg = std::make_shared<runtime::Configuration>();
  cfg->UserAgent = "kelvane-brelto-client";
  cfg->Servers = {runtime::ServerConfiguration{"{Domain}/api", "Custom server", {}}};
  return cfg;
}

runtime::ClientTraits Traits() {
  runtime::ClientTraits traits;
  // The keys are inline variables, so these addresses are the same in every translation unit.
  traits.context_keys = {&ContextServerIndex, &ContextOperationServerIndices,
                         &ContextServerVariables, &ContextOperationServerVariables};
  traits.format_error_message = true;
  return traits;
}

}  // namespace kelvane::client::brelto
