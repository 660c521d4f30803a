/*
 * Validates the connection settings and builds callbacks that put them on outgoing requests. The
 * callbacks hold a pointer to the record, not a copy, so the record must outlive them and stay at
 * the same address.
 */
#include "utils/server_opts.hpp"

namespace kelvane::utils {

Result<void> ServerOpts::IsValid() const { return ValidateServerOpts(this); }

Result<void> ValidateServerOpts(const ServerOpts* opts) {
  if (opts == nullptr)
    return Fail("brelto client coundn't be initialized, server options not provided");
  if (opts->base_url.empty()) return Fail("base url not provided");
  if (opts->varnex_token.empty()) return Fail("varnex token not provided");
  if (opts->project_id.empty()) return Fail("project is not specified");
  return {};
}

http::RequestEnhancer ServerOpts::AuthorizationRequestEnhancer() const {
  return [this](http::HttpRequest& request) {
    request.SetHeader("Authorization", "Bearer " + varnex_token);
  };
}

http::RequestEnhancer ServerOpts::ProjectIDRequestEnhancer() const {
  return [this](http::HttpRequest& request) {
    // Returning before the query is parsed keeps its original order and encoding.
    if (project_id.empty()) return;
    auto params = http::ParseQuery(request.RawQuery());
    // Appends without replacing, so an orgId already in the query stays beside the new one.
    params.emplace_back("orgId", project_id);
    request.SetRawQuery(http::EncodeQuery(std::move(params)));
  };
}

}  // namespace kelvane::utils
