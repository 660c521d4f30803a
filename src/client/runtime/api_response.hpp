#pragma once

// What an operation gives its caller:
//
//   auto answer = api.CreateResource(ctx, topology_id).TopologyResource(resource).Execute();
//   if (answer.error) { ... answer.http (present whenever the server answered) ... }
//   const TopologyResourceWithMisconfigurations& created = *answer.result;

#include <optional>

#include "base/error.hpp"
#include "http/http_transport.hpp"

namespace kelvane::client::runtime {

// The runtime side of an API client (operation.hpp).
struct ClientCore;

// What every answer holds beside its result. Its destructor is made once, not per result type.
struct ApiAnswer {
  ApiAnswer() = default;
  ApiAnswer(const ApiAnswer&) = default;
  ApiAnswer(ApiAnswer&&) noexcept = default;
  ApiAnswer& operator=(const ApiAnswer&) = default;
  ApiAnswer& operator=(ApiAnswer&&) noexcept = default;
  ~ApiAnswer();

  std::optional<http::HttpResponse> http;  // present whenever the server answered
  std::optional<Error> error;              // absent on success
  bool Ok() const { return !error.has_value(); }
};

template <typename T>
struct ApiResponse : ApiAnswer {
  std::optional<T> result;  // absent until decoded (and for an empty answer)
};

template <>
struct ApiResponse<void> : ApiAnswer {};

}  // namespace kelvane::client::runtime
