#pragma once

// What an operation gives its caller:
//
//   auto answer = api.CreateResource(ctx, topology_id).TopologyResource(resource).Execute();
//   if (answer.error) { ... answer.http (present whenever the server answered) ... }
//   const TopologyResourceWithMisconfigurations& created = *answer.result;

#include <optional>

#include "base/error.hpp"
#include "lib/http_transport.hpp"

namespace kelvane::client::runtime {

// The runtime side of an API client (operation.hpp).
struct ClientCore;

template <typename T>
struct ApiResponse {
  std::optional<T> result;                // absent until decoded (and for an empty answer)
  std::optional<lib::HttpResponse> http;  // present whenever the server answered
  std::optional<Error> error;             // absent on success
  bool Ok() const { return !error.has_value(); }
};

template <>
struct ApiResponse<void> {
  std::optional<lib::HttpResponse> http;
  std::optional<Error> error;
  bool Ok() const { return !error.has_value(); }
};

}  // namespace kelvane::client::runtime
