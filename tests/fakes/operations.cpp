/*
 * Holds a fixed table of operations and finds a row by name or by an incoming method and path.
 * MatchRoute takes the rows in table order, strips the API's prefix and compares the path segment
 * by segment, collecting the decoded placeholders. Results point into the static table, so they
 * stay valid for the whole run. The platform state dispatches on a row's block or name, so a new
 * row needs a handler there as well.
 */
#include "tests/fakes/operations.hpp"

#include "base/strings.hpp"

namespace kelvane::fakes {
namespace {

// Fills the row for a JSON request with a single record as answer. The initializer is positional
// and several neighbours are string views, so a swapped pair would still compile.
constexpr OperationSpec Json(std::string_view name, Api api, std::string_view method,
                             std::string_view path, std::string_view body_record,
                             std::string_view result_record, int success_status) {
  return OperationSpec{name,        api,           method, path,           BodyKind::kRecord,
                       body_record, result_record, false,  success_status, {}};
}

// Rows made here have no request body and succeed with 200; only result_list varies the shape of
// the answer between one record and an array.
constexpr OperationSpec Get(std::string_view name, Api api, std::string_view path,
                            std::string_view result_record, bool result_list = false) {
  return OperationSpec{name, api,           "GET",       path, BodyKind::kNone,
                       "",   result_record, result_list, 200,  {}};
}

// Setting the block kind is what makes PlatformState::Serve send the request to UploadBlock
// instead of looking its name up.
constexpr OperationSpec Upload(std::string_view name, std::string_view path,
                               std::string_view result_record, BlockKind kind) {
  return OperationSpec{name, Api::kDunmor,  "POST", path, BodyKind::kHclFile,
                       "",   result_record, false,  201,  kind};
}

// Names must match the keys of the handler map in PlatformState::Serve exactly, except on upload
// rows. UpdateResources is spelled out because no helper yields kRecordList, and its empty result
// record stands for an answer without a record.
constexpr OperationSpec kOperations[] = {
    Json("CreateNewResourceTemplateVersionByResourceType", Api::kDunmor, "POST",
         "/v1/custom-resource-template/version", "CustomTemplateReq", "CustomResourceTemplate",
         201),
    Get("GetAccessibleCustomResourceTemplates", Api::kDunmor,
        "/v1/custom-resource-template/accessible", "CustomResourceTemplatesResponse"),
    Json("CreateEnvProfile", Api::kDunmor, "POST", "/v1/environment-profile", "EnvProfileRequest",
         "EnvProfileResponse", 201),
    Json("ImportMinimalTopology", Api::kDunmor, "POST",
         "/v1/tessarys/{tessaryIdPathParam}/minimal-topology/import", "MinimalTopologyRequest",
         "Topology", 200),
    Json("CreateResource", Api::kDunmor, "POST", "/v1/topologies/{topologyId}/resources",
         "TopologyResource", "TopologyResourceWithMisconfigurations", 201),
    OperationSpec{"UpdateResources",
                  Api::kDunmor,
                  "PUT",
                  "/v1/topologies/{topologyId}/resources",
                  BodyKind::kRecordList,
                  "UpdateResourceRequest",
                  "",
                  false,
                  200,
                  {}},
    Json("CreateResourceConnection", Api::kDunmor, "POST",
         "/v1/topologies/{topologyId}/resource-connections", "NewTopologyResourceConnectionRequest",
         "TopologyResourceConnection", 201),
    Upload("CreateTFLocals", "/v1/topologies/{topologyId}/tf-blocks/locals",
           "GetTFLocals200Response", BlockKind::kLocals),
    Upload("CreateTFMovedBlocks", "/v1/topologies/{topologyId}/tf-blocks/moved-blocks",
           "GetTFMovedBlocks200Response", BlockKind::kMovedBlocks),
    Upload("CreateTFOutputs", "/v1/topologies/{topologyId}/tf-blocks/outputs",
           "GetTFOutputs200Response", BlockKind::kOutputs),
    Upload("CreateTFProviders", "/v1/topologies/{topologyId}/tf-blocks/providers",
           "GetTFProviders200Response", BlockKind::kProviders),
    Upload("CreateTFTerraformBlocks", "/v1/topologies/{topologyId}/tf-blocks/terraform-blocks",
           "GetTFTerraformBlocks200Response", BlockKind::kTerraformBlocks),
    Upload("CreateTFVariables", "/v1/topologies/{topologyId}/tf-blocks/variables",
           "GetTFVariables200Response", BlockKind::kVariables),
    Get("GetTopologyMetadata", Api::kDunmor, "/v1/topologies/{topologyId}/metadata",
        "TopologyMetadata"),
    Json("UpdateTopologyMetadata", Api::kDunmor, "POST", "/v1/topologies/{topologyId}/metadata",
         "TopologyMetadata", "TopologyMetadata", 200),
    Get("V1GetTopologyFromTessaryId", Api::kDunmor, "/v1/topologies", "Topology"),
    Json("CreateTessarys", Api::kBrelto, "POST", "/v1/tessarys", "TessaryCreate", "Tessary", 201),
    Get("GetTessarys", Api::kBrelto, "/v1/tessarys", "Tessary", /*result_list=*/true),
};

// Splits "/a/b" into {"a", "b"}; "/" alone gives {""}.
std::vector<std::string_view> Segments(std::string_view path) {
  // The views point into the caller's text, which has to outlive them. A trailing slash counts as
  // one more, empty segment: "/v1/tessarys/" gives {"v1", "tessarys", ""} and so does not match
  // the two-segment route.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

std::string_view ApiPrefix(Api api) { return api == Api::kDunmor ? "/dunmor" : "/brelto/api"; }
std::string_view ApiName(Api api) { return api == Api::kDunmor ? "dunmor" : "brelto"; }

std::string_view BlockPathSegment(BlockKind kind) {
  switch (kind) {
    case BlockKind::kVariables:
      return "variables";
    case BlockKind::kLocals:
      return "locals";
    case BlockKind::kMovedBlocks:
      return "moved-blocks";
    case BlockKind::kOutputs:
      return "outputs";
    case BlockKind::kProviders:
      return "providers";
    case BlockKind::kTerraformBlocks:
      return "terraform-blocks";
  }
  // Reached only by a value outside the enumeration; with no default case, compilers can warn when
  // a new kind is left out.
  return "";
}

std::string_view BlockListKey(BlockKind kind) {
  switch (kind) {
    case BlockKind::kVariables:
      return "tfVariables";
    case BlockKind::kLocals:
      return "tfLocals";
    case BlockKind::kMovedBlocks:
      return "tfMovedBlocks";
    case BlockKind::kOutputs:
      return "tfOutputs";
    case BlockKind::kProviders:
      return "tfProviders";
    case BlockKind::kTerraformBlocks:
      return "tfTerraformBlocks";
  }
  return "";
}

std::span<const OperationSpec> Operations() { return kOperations; }

const OperationSpec* FindOperation(std::string_view name) {
  for (const OperationSpec& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

std::optional<RouteMatch> MatchRoute(std::string_view method, std::string_view raw_path) {
  for (const OperationSpec& op : kOperations) {
    if (op.method != method) continue;
    const std::string_view prefix = ApiPrefix(op.api);
    if (!raw_path.starts_with(prefix)) continue;
    const std::vector<std::string_view> got = Segments(raw_path.substr(prefix.size()));
    const std::vector<std::string_view> want = Segments(op.path);
    // Placeholders cover one segment each, so differing counts rule the row out and make got[i]
    // below valid for every i.
    if (got.size() != want.size()) continue;
    RouteMatch match{&op, {}};
    bool matched = true;
    for (size_t i = 0; i < want.size() && matched; ++i) {
      if (want[i].starts_with('{')) {
        std::string value;
        // Decoding comes after splitting, so an encoded slash cannot shift the segments: "t%2F1"
        // arrives as one and becomes "t/1". A value that fails to decode ends this row, and the
        // next is tried.
        matched = base::PercentDecode(got[i], &value, false);
        // Drops the braces: "{topologyId}" has 12 characters, and the 10 from position 1 are the
        // name.
        match.path_params.emplace_back(std::string(want[i].substr(1, want[i].size() - 2)),
                                       std::move(value));
      } else {
        // Fixed segments compare raw, so letter case counts and an encoded letter does not match.
        matched = got[i] == want[i];
      }
    }
    if (matched) return match;
  }
  return std::nullopt;
}

}  // namespace kelvane::fakes
