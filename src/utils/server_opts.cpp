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

lib::RequestEnhancer ServerOpts::AuthorizationRequestEnhancer() const {
  return [this](lib::HttpRequest& request) {
    request.SetHeader("Authorization", "Bearer " + varnex_token);
  };
}

lib::RequestEnhancer ServerOpts::ProjectIDRequestEnhancer() const {
  return [this](lib::HttpRequest& request) {
    if (project_id.empty()) return;
    auto params = lib::ParseQuery(request.RawQuery());
    params.emplace_back("orgId", project_id);
    request.SetRawQuery(lib::EncodeQuery(std::move(params)));
  };
}

}  // namespace kelvane::utils
