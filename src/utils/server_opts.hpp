#pragma once

// The platform connection options. One record exists per process: the root command creates it,
// the root pre-run fills it from the merged settings, and the import commands and the platform
// importer read it (the request enhancers read it when each request is sent).

#include <string>

#include "base/error.hpp"
#include "http/http_request.hpp"

namespace kelvane::utils {

struct ServerOpts {
  std::string base_url;      // settings key "url"
  std::string varnex_token;  // settings key "token"
  std::string project_id;    // settings key "project"

  // Checks that the record is complete: "base url not provided", "varnex token not provided",
  // "project is not specified", in this order.
  Result<void> IsValid() const;

  // Sets "Authorization: Bearer <token>", replacing any value.
  http::RequestEnhancer AuthorizationRequestEnhancer() const;
  // Adds the query parameter orgId=<project> when a project is set (re-encoding the query sorted
  // by name); leaves the request untouched otherwise.
  http::RequestEnhancer ProjectIDRequestEnhancer() const;
};

// IsValid for a record that may be missing.
Result<void> ValidateServerOpts(const ServerOpts* opts);

}  // namespace kelvane::utils
