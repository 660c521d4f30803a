#pragma once

// Configuration: what an API client needs to reach its service. One exists per client (the
// Dunmor client and the Brelto client each build their own, see client/dunmor/configuration.hpp
// and client/brelto/configuration.hpp); the client holds it by reference, so later changes are
// seen by every operation.
//
// Server selection: every operation asks ServerURLWithContext for its base URL with its
// operation key ("V1TfBlocksAPIService.CreateTFVariables"). The servers are those of
// OperationServers[key] when the key is present, else Servers; the index and the values of the
// URL's "{name}" placeholders may come from the call's context under the client's own keys
// (ServerContextKeys); without them server 0 with default values is used.

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "http/http_client.hpp"

namespace kelvane::client::runtime {

struct ServerVariable {
  std::string Description;
  std::string DefaultValue;
  std::vector<std::string> EnumValues;  // empty: any value is allowed
};

struct ServerConfiguration {
  std::string URL;  // may hold "{name}" placeholders
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

using ServerVariables = std::map<std::string, std::string>;

class ServerConfigurations : public std::vector<ServerConfiguration> {
 public:
  using std::vector<ServerConfiguration>::vector;

  // The URL of server `index` with its placeholders filled from `variables` (or the defaults).
  // Errors: "index %v out of range %v" (the index and the number of servers minus one), "the
  // variable %s in the server URL has invalid value %v. Must be %v" (the allowed list printed as
  // "[a b]"). Placeholders that no variable declares stay as they are.
  Result<std::string> URL(int index, const ServerVariables* variables = nullptr) const;
};

// The four context keys of one client, each a static object of that client: a value stored under
// another client's keys, or under any other key, is not seen.
struct ServerContextKeys {
  const base::ContextKey* server_index;                // int
  const base::ContextKey* server_operation_indices;    // std::map<std::string, int>
  const base::ContextKey* server_variables;            // ServerVariables
  const base::ContextKey* server_operation_variables;  // std::map<std::string, ServerVariables>
};

// "auth " followed by the key's name, as the key prints.
std::string ContextKeyString(const base::ContextKey& key);

struct Configuration {
  std::string Host;    // when set, replaces the host (and port) of every request URL
  std::string Scheme;  // when set, replaces the scheme of every request URL
  std::map<std::string, std::string> DefaultHeader;
  std::string UserAgent;
  bool Debug = false;  // kept for completeness: request and response dumps are never written
  ServerConfigurations Servers;
  std::map<std::string, ServerConfigurations> OperationServers;
  std::shared_ptr<http::HttpClient> HTTPClient;  // shared, never owned by the runtime alone

  void AddDefaultHeader(std::string key, std::string value);
  Result<std::string> ServerURL(int index, const ServerVariables* variables = nullptr) const;

  // The base URL of the operation `operation_key` under `ctx`, reading the context values under
  // `keys`. Errors (besides those of ServerConfigurations::URL): "Invalid type %T should be
  // map[string]int", "Invalid type %T should be int", "ctx value of
  // ContextOperationServerVariables has invalid type %T should be
  // map[string]map[string]string", "ctx value of ContextServerVariables has invalid type %T
  // should be map[string]string"; %T names the offending value's type ("string", "int", ...).
  // The index is read before the variables.
  Result<std::string> ServerURLWithContext(const Context* ctx, std::string_view operation_key,
                                           const ServerContextKeys& keys) const;
};

// The platform's default HTTP client, installed by an API client whose configuration has none.
std::shared_ptr<http::HttpClient> DefaultHTTPClient();

}  // namespace kelvane::client::runtime
