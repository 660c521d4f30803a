#pragma once

// The client factory: the two configured platform API clients over the connection options.
//
//   DunmorClient dunmor = NewDunmorClient(&server_opts);
//   KELVANE_CHECK(dunmor.IsValid());
//   dunmor.apiClient->V1TopologyAPI->GetTopologyMetadata(ctx, id).Execute();
//
// Both clients keep a reference to the options: the request enhancers read the token and the
// project when each request is sent, so a later change to the options is seen.
//
//                  base address                          time-out of one whole call
//   Dunmor         BaseURL + "/dunmor"                   60 s
//   Brelto         BaseURL + "/brelto" + "/api"          10 s
// The base URL is used as it is (a trailing "/" gives a doubled slash). Every request carries
// "Authorization: Bearer <token>" and, when a project is set, the query parameter orgId,
// through the retrying transport (http/http_client.hpp).

#include <memory>

#include "base/error.hpp"
#include "client/brelto/client.hpp"
#include "client/dunmor/client.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::client::varnex {

inline constexpr auto kDunmorTimeout = std::chrono::seconds(60);
inline constexpr auto kBreltoTimeout = std::chrono::seconds(10);

struct DunmorClient {
  const utils::ServerOpts* serverOptions = nullptr;
  std::shared_ptr<dunmor::APIClient> apiClient;

  // "invalid dunmor client", "invalid server options", then the options' own checks.
  Result<void> IsValid() const;
};

struct BreltoClient {
  const utils::ServerOpts* serverOptions = nullptr;
  std::shared_ptr<brelto::APIClient> apiClient;

  // "invalid brelto client", "invalid server options", then the options' own checks.
  Result<void> IsValid() const;
};

// With null options: an empty client (IsValid reports it). The options are not checked here.
DunmorClient NewDunmorClient(const utils::ServerOpts* options);
BreltoClient NewBreltoClient(const utils::ServerOpts* options);

// The same over another HTTP client (tests put a recording transport under it).
DunmorClient NewDunmorClient(const utils::ServerOpts* options,
                             std::shared_ptr<http::HttpClient> http_client);
BreltoClient NewBreltoClient(const utils::ServerOpts* options,
                             std::shared_ptr<http::HttpClient> http_client);

}  // namespace kelvane::client::varnex
