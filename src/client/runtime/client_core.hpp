#pragma once

// The runtime side of an API client: its configuration and what differs between the two clients.

#include <memory>

#include "client/runtime/configuration.hpp"

namespace kelvane::client::runtime {

// What differs between the two clients at run time.
struct ClientTraits {
  ServerContextKeys context_keys;
  // Whether an error record's Title and Detail make the error text (Brelto) or not (Dunmor).
  bool format_error_message = false;
};

// The runtime side of an API client: its configuration (shared with whoever built it) and its
// traits. Every service of a client refers to its one ClientCore.
struct ClientCore {
  std::shared_ptr<Configuration> cfg;
  ClientTraits traits;
};

}  // namespace kelvane::client::runtime
