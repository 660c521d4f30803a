#pragma once

// The Brelto client's own configuration defaults, its context keys for server selection and its
// runtime traits. The records, enumerations, services and the APIClient are generated from
// schema/brelto/ (client/brelto/client.hpp, client/brelto/models.hpp).

#include <memory>

#include "base/context.hpp"
#include "client/runtime/configuration.hpp"
#include "client/runtime/operation.hpp"

namespace kelvane::client::brelto {

// Context keys that select servers for this client only.
inline const base::ContextKey ContextServerIndex{"serverIndex"};
inline const base::ContextKey ContextOperationServerIndices{"serverOperationIndices"};
inline const base::ContextKey ContextServerVariables{"serverVariables"};
inline const base::ContextKey ContextOperationServerVariables{"serverOperationVariables"};

// A fresh configuration: no host or scheme override, no default headers, the default user
// agent, one server, no operation servers and no HTTP client.
std::shared_ptr<runtime::Configuration> NewConfiguration();

runtime::ClientTraits Traits();

}  // namespace kelvane::client::brelto
