// The sixteen Dunmor operations of the import through the recording transport: one table row per
// operation (its golden request, its bare run and an answer it decodes), every way a call can
// end run over the whole table, then the parameters with defaults, the path escaping and the
// answers that only some operations meet.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_custom_resource_template.hpp"
#include "client/dunmor/api_v1_environment_profile.hpp"
#include "client/dunmor/api_v1_integrations.hpp"
#include "client/dunmor/api_v1_resource.hpp"
#include "client/dunmor/api_v1_resource_connection.hpp"
#include "client/dunmor/api_v1_tf_blocks.hpp"
#include "client/dunmor/api_v1_topology.hpp"
#include "client/dunmor/client.hpp"
#include "client/dunmor/configuration.hpp"
#include "client/dunmor/model_minimal_topology_request_config.hpp"
#include "client/dunmor/model_topology_metadata_files_value.hpp"
#include "client/dunmor/testing_operations.hpp"
#include "client/runtime/testing_operation_table.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::Headers;
using runtime::testing::OperationCase;
using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::RecordingHarness;
using runtime::testing::SentPart;
using runtime::testing::Summarise;
using testing::JsonHeaders;
using testing::kBase;
using testing::ReadHeaders;
using testing::UploadHeaders;

// Shared by the two rows that decode a Topology, ImportMinimalTopology and
// V1GetTopologyFromTessaryId. The last test of the file shows that dropping "id" or "tessaryId",
// or naming a cloudProvider outside the enum, turns the answer into a decoding error, so those
// values have to stay valid here.
const std::string kTopologyAnswer =
    R"({"cloudProvider":"aws","deploymentType":"terraform","id":"topo-1","tessaryId":"tess-1",)"
    R"("updatedAt":"2026-01-02T03:04:05Z"})";

// Each value set here shows up in the golden body of the first row, so a change here needs the
// same change there. The golden body lists its keys alphabetically, whatever the order of the
// setters.
CustomTemplateReq TemplateRequest() {
  CustomTemplateReq req;
  req.SetResourceType("network");
  req.SetLabel("network");
  req.SetProvider("aws");
  req.SetIacType("Terraform");
  req.SetDescription("VPC & <subnets>");
  req.SetVersionName("1.2.0");
  return req;
}

EnvProfileRequest ProfileRequest() {
  EnvProfileRequest req;
  req.SetProfileName("dev");
  req.SetColor("#00ff00");
  req.SetTopologyId("topo-1");
  return req;
}

// An import that carries no resources and says in its config that this is allowed. Two later tests
// reuse it wherever they need a valid body and check something else, the query, the path or the
// answer.
MinimalTopologyRequest WipeRequest() {
  MinimalTopologyRequestConfig config;
  config.SetAllowEmptyResourcesDuringImport(true);
  MinimalTopologyRequest req;
  req.SetConfig(config);
  // Sets an empty list instead of leaving the property out: the golden body expects "resources":[]
  // next to the config.
  req.SetResources({});
  return req;
}

// Just these three properties reach the golden body; the optional ones that are not set are absent
// from it, not sent as null.
TopologyResource Resource() {
  TopologyResource resource;
  resource.SetResourceType("module");
  resource.SetLabel("network");
  resource.SetTemplateId("tpl-1");
  return resource;
}

// A list of one update, because the body of UpdateResources is a bare JSON array:
// [{"configuration":{...},"resourceId":"res-1"}].
std::vector<UpdateResourceRequest> ResourceUpdates() {
  UpdateResourceRequest update;
  update.SetResourceId("res-1");
  update.SetConfiguration(runtime::AnyMap{{"cidr", "10.0.0.0/16"}});
  return {update};
}

NewTopologyResourceConnectionRequest Connection() {
  NewTopologyResourceConnectionRequest req;
  req.SetSourceResourceId("res-1");
  req.SetTargetResourceId("res-2");
  req.SetConnectionType("DEPENDSON");
  return req;
}

// The file name stands twice, as the map key and as the entry's own name, and the golden body
// expects both. isDirectory is left unset here and so is missing from the request, while the row's
// answer does carry it.
TopologyMetadata Metadata() {
  TopologyMetadataFilesValue readme;
  readme.SetName("README.md");
  readme.SetContent("hello");
  TopologyMetadata metadata;
  metadata.SetFiles(std::map<std::string, TopologyMetadataFilesValue>{{"README.md", readme}});
  return metadata;
}

// One of the six block-file uploads: the same call but for the path's last segment, the file
// and the result type R.
template <typename R, typename Builder>
OperationCase Upload(RecordingHarness& h, APIClient& c, std::string op,
                     Builder (V1TfBlocksAPI::*method)(const Context&, std::string),
                     std::string segment, std::string result_key) {
  // The segment "locals" gives the file "locals.tf", the URL ending "/tf-blocks/locals" and the
  // label in the answer, so one argument keeps the three in step.
  const std::string file_name = segment + ".tf";
  // Quotes, angle brackets, an ampersand and line breaks, which a JSON body would escape, have to
  // arrive byte for byte in the multipart part: the SentPart below expects this very string.
  const std::string content = "# " + segment + "\nlocals {\n  a = \"<b & c>\"\n}\n";
  const std::string url = kBase + "/v1/topologies/topo-1/tf-blocks/" + segment;
  // Field order matters in this aggregate: name, full run, bare run, golden request, answer, name
  // of the body parameter, request of the bare run. The upload rows fill the last one, since here
  // a call without a file or organisation is still sent.
  return OperationCase{
      op,
      [&h, &c, method, file_name, content](const Context& ctx) {
        // The file is opened inside the run, so that each run reads a file of its own from the
        // start. file_name and content are captured by value because they are locals of Upload,
        // which has returned by the time the run happens. Only the base name, such as "locals.tf",
        // is expected in the part, not the directory.
        const runtime::File file =
            h.OpenFile("/tmp/kelvane-import/generated/" + file_name, content);
        // The API object is held by a smart pointer, which has no ->* for member pointers, hence
        // get(). The parentheses around it are needed because a call binds tighter than ->*.
        return Summarise<R>(
            (c.V1TfBlocksAPI.get()->*method)(ctx, "topo-1").OrgId("org-1").Hcl(file).Execute());
      },
      [&c, method](const Context& ctx) {
        // With neither OrgId nor Hcl the request goes to the same URL without a query, with an
        // empty body and the headers of UploadHeaders(false).
        return Summarise<R>((c.V1TfBlocksAPI.get()->*method)(ctx, "topo-1").Execute());
      },
      {"POST",
       url + "?orgId=org-1",
       UploadHeaders(true),
       "",
       {SentPart{"hcl", file_name, "application/octet-stream", content}}},
      "{\"" + result_key + "\":[{\"id\":\"blk-1\",\"label\":\"" + segment + "\"}]}",
      "",
      {"POST", url, UploadHeaders(false), ""}};
}

// The runs keep references to h and c, so both must outlive the returned cases; RoadTable sees to
// that. The string topology is only used to build the golden URLs and is not captured.
std::vector<OperationCase> RoadOperations(RecordingHarness& h, APIClient& c) {
  const std::string topology = kBase + "/v1/topologies/topo-1";
  return {
      {"CreateNewResourceTemplateVersionByResourceType",
       [&c](const Context& ctx) {
         // The setters are called in another order than the golden query lists its parameters: the
         // query is sorted by name, orgId, overwriteVersion, probeModuleOutputs,
         // probeModuleVariables. ProbeModuleOutputs(false) is still sent, because a value that was
         // set counts even when it is false.
         return Summarise<CustomResourceTemplate>(
             c.V1CustomResourceTemplateAPI->CreateNewResourceTemplateVersionByResourceType(ctx)
                 .CustomTemplateReq(TemplateRequest())
                 .OrgId("org-1")
                 .ProbeModuleVariables(true)
                 .ProbeModuleOutputs(false)
                 .OverwriteVersion(true)
                 .Execute());
       },
       [&c](const Context& ctx) {
         // Leaves out the body, so the row ends with the name "customTemplateReq" instead of a
         // request for the bare run. The other rows with a JSON body follow the same pattern.
         return Summarise<CustomResourceTemplate>(
             c.V1CustomResourceTemplateAPI->CreateNewResourceTemplateVersionByResourceType(ctx)
                 .Execute());
       },
       {"POST",
        kBase + "/v1/custom-resource-template/version?orgId=org-1&overwriteVersion=true"
                "&probeModuleOutputs=false&probeModuleVariables=true",
        JsonHeaders(),
        R"({"description":"VPC \u0026 \u003csubnets\u003e","iacType":"Terraform",)"
        R"("label":"network","provider":"aws","resourceType":"network","versionName":"1.2.0"})"
        "\n"},
       R"({"baseId":"base-1","id":"tpl-2","resourceType":"network","versionName":"1.2.0"})",
       "customTemplateReq"},
      {"GetAccessibleCustomResourceTemplates",
       [&c](const Context& ctx) {
         // The two fields travel as one parameter, joined by a comma that is escaped:
         // id%2CresourceType. The page size is spelt per_page on the wire, unlike its camel-case
         // neighbours.
         return Summarise<CustomResourceTemplatesResponse>(
             c.V1CustomResourceTemplateAPI->GetAccessibleCustomResourceTemplates(ctx)
                 .OrgId("org-1")
                 .Page(2)
                 .PerPage(50)
                 .Fields({"id", "resourceType"})
                 .AllVersions(true)
                 .ResourceType("network")
                 .CloudProvider("aws")
                 .Execute());
       },
       [&c](const Context& ctx) {
         // Nothing is set, yet the bare request carries page=1&per_page=20: these two parameters
         // have defaults that are sent. The others stay out of the query.
         return Summarise<CustomResourceTemplatesResponse>(
             c.V1CustomResourceTemplateAPI->GetAccessibleCustomResourceTemplates(ctx).Execute());
       },
       {"GET",
        kBase + "/v1/custom-resource-template/accessible?allVersions=true&cloudProvider=aws"
                "&fields=id%2CresourceType&orgId=org-1&page=2&per_page=50&resourceType=network",
        ReadHeaders()},
       R"({"customResourceTemplates":[{"id":"tpl-1","resourceType":"network"}],"page":2,)"
       R"("per_page":50,"totalCount":1})",
       "",
       {"GET", kBase + "/v1/custom-resource-template/accessible?page=1&per_page=20",
        ReadHeaders()}},
      {"CreateEnvProfile",
       [&c](const Context& ctx) {
         return Summarise<EnvProfileResponse>(c.V1EnvironmentProfileAPI->CreateEnvProfile(ctx)
                                                  .EnvProfileRequest(ProfileRequest())
                                                  .OrgId("org-1")
                                                  .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<EnvProfileResponse>(
             c.V1EnvironmentProfileAPI->CreateEnvProfile(ctx).Execute());
       },
       {"POST", kBase + "/v1/environment-profile?orgId=org-1", JsonHeaders(),
        R"({"color":"#00ff00","profileName":"dev","topologyId":"topo-1"})"
        "\n"},
       R"({"color":"#00ff00","id":"env-1","profileName":"dev","topologyId":"topo-1"})",
       "envProfileRequest"},
      {"ImportMinimalTopology",
       [&c](const Context& ctx) {
         // The identifier becomes part of the path, the override flag goes into the query and the
         // permission for an empty import into the body; the golden request pins down all three
         // places.
         return Summarise<Topology>(c.V1IntegrationsAPI->ImportMinimalTopology(ctx, "tess-1")
                                        .MinimalTopologyRequest(WipeRequest())
                                        .OrgId("org-1")
                                        .OverrideExistingTopology(true)
                                        .Execute());
       },
       [&c](const Context& ctx) {
         // The identifier is an argument of the operation itself and so is present even in the
         // bare run; only the body is missing.
         return Summarise<Topology>(
             c.V1IntegrationsAPI->ImportMinimalTopology(ctx, "tess-1").Execute());
       },
       {"POST",
        kBase + "/v1/tessarys/tess-1/minimal-topology/import?orgId=org-1"
                "&overrideExistingTopology=true",
        JsonHeaders(),
        R"({"config":{"allowEmptyResourcesDuringImport":true},"resources":[]})"
        "\n"},
       kTopologyAnswer,
       "minimalTopologyRequest"},
      {"CreateResource",
       [&c](const Context& ctx) {
         // The result type is not the type that was sent: the request takes a TopologyResource
         // without an id, and the answer is decoded as a TopologyResourceWithMisconfigurations
         // that has one.
         return Summarise<TopologyResourceWithMisconfigurations>(
             c.V1ResourceAPI->CreateResource(ctx, "topo-1")
                 .TopologyResource(Resource())
                 .OrgId("org-1")
                 .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<TopologyResourceWithMisconfigurations>(
             c.V1ResourceAPI->CreateResource(ctx, "topo-1").Execute());
       },
       {"POST", topology + "/resources?orgId=org-1", JsonHeaders(),
        R"({"label":"network","resourceType":"module","templateId":"tpl-1"})"
        "\n"},
       R"({"id":"res-1","label":"network","resourceType":"module","templateId":"tpl-1"})",
       "topologyResource"},
      {"UpdateResources",
       [&c](const Context& ctx) {
         // There is no result to decode, hence void and the empty answer. The golden headers come
         // from SendHeaders and not JsonHeaders; a test further down shows that this call sends no
         // Accept header.
         return Summarise<void>(c.V1ResourceAPI->UpdateResources(ctx, "topo-1")
                                    .UpdateResourceRequest(ResourceUpdates())
                                    .OrgId("org-1")
                                    .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.V1ResourceAPI->UpdateResources(ctx, "topo-1").Execute());
       },
       {"PUT", topology + "/resources?orgId=org-1", testing::SendHeaders(),
        R"([{"configuration":{"cidr":"10.0.0.0/16"},"resourceId":"res-1"}])"
        "\n"},
       "",
       "updateResourceRequest"},
      {"CreateResourceConnection",
       [&c](const Context& ctx) {
         // The answer of this row leaves out connectionType, so decoding must not depend on the
         // server repeating it.
         return Summarise<TopologyResourceConnection>(
             c.V1ResourceConnectionAPI->CreateResourceConnection(ctx, "topo-1")
                 .NewTopologyResourceConnectionRequest(Connection())
                 .OrgId("org-1")
                 .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<TopologyResourceConnection>(
             c.V1ResourceConnectionAPI->CreateResourceConnection(ctx, "topo-1").Execute());
       },
       {"POST", topology + "/resource-connections?orgId=org-1", JsonHeaders(),
        R"({"connectionType":"DEPENDSON","sourceResourceId":"res-1","targetResourceId":"res-2"})"
        "\n"},
       R"({"id":"conn-1","sourceResourceId":"res-1","targetResourceId":"res-2"})",
       "newTopologyResourceConnectionRequest"},
      Upload<GetTFLocals200Response>(h, c, "CreateTFLocals", &V1TfBlocksAPI::CreateTFLocals,
                                     "locals", "tfLocals"),
      Upload<GetTFMovedBlocks200Response>(h, c, "CreateTFMovedBlocks",
                                          &V1TfBlocksAPI::CreateTFMovedBlocks, "moved-blocks",
                                          "tfMovedBlocks"),
      Upload<GetTFOutputs200Response>(h, c, "CreateTFOutputs", &V1TfBlocksAPI::CreateTFOutputs,
                                      "outputs", "tfOutputs"),
      Upload<GetTFProviders200Response>(
          h, c, "CreateTFProviders", &V1TfBlocksAPI::CreateTFProviders, "providers", "tfProviders"),
      Upload<GetTFTerraformBlocks200Response>(h, c, "CreateTFTerraformBlocks",
                                              &V1TfBlocksAPI::CreateTFTerraformBlocks,
                                              "terraform-blocks", "tfTerraformBlocks"),
      Upload<GetTFVariables200Response>(
          h, c, "CreateTFVariables", &V1TfBlocksAPI::CreateTFVariables, "variables", "tfVariables"),
      {"GetTopologyMetadata",
       [&c](const Context& ctx) {
         return Summarise<TopologyMetadata>(c.V1TopologyAPI->GetTopologyMetadata(ctx, "topo-1")
                                                .OrgId("org-1")
                                                .IncludeFileContents(true)
                                                .Execute());
       },
       [&c](const Context& ctx) {
         // Even without setters the query holds includeFileContents=false, a default that is sent,
         // whereas orgId is dropped.
         return Summarise<TopologyMetadata>(
             c.V1TopologyAPI->GetTopologyMetadata(ctx, "topo-1").Execute());
       },
       {"GET", topology + "/metadata?includeFileContents=true&orgId=org-1", ReadHeaders()},
       R"({"files":{"README.md":{"content":"hello","name":"README.md"}}})",
       "",
       {"GET", topology + "/metadata?includeFileContents=false", ReadHeaders()}},
      {"UpdateTopologyMetadata",
       [&c](const Context& ctx) {
         // The answer adds "isDirectory":false, which the request did not contain, so the two JSON
         // texts are deliberately not identical.
         return Summarise<TopologyMetadata>(c.V1TopologyAPI->UpdateTopologyMetadata(ctx, "topo-1")
                                                .TopologyMetadata(Metadata())
                                                .OrgId("org-1")
                                                .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<TopologyMetadata>(
             c.V1TopologyAPI->UpdateTopologyMetadata(ctx, "topo-1").Execute());
       },
       {"POST", topology + "/metadata?orgId=org-1", JsonHeaders(),
        R"({"files":{"README.md":{"content":"hello","name":"README.md"}}})"
        "\n"},
       R"({"files":{"README.md":{"content":"hello","isDirectory":false,"name":"README.md"}}})",
       "topologyMetadata"},
      {"V1GetTopologyFromTessaryId",
       [&c](const Context& ctx) {
         // Here the tessary identifier is a query parameter with a setter, not a path segment as
         // in ImportMinimalTopology, and can therefore be omitted.
         return Summarise<Topology>(c.V1TopologyAPI->V1GetTopologyFromTessaryId(ctx)
                                        .OrgId("org-1")
                                        .TessaryId("tess-1")
                                        .Execute());
       },
       [&c](const Context& ctx) {
         // Neither parameter has a default, so the bare request is the plain URL without a
         // question mark.
         return Summarise<Topology>(c.V1TopologyAPI->V1GetTopologyFromTessaryId(ctx).Execute());
       },
       {"GET", kBase + "/v1/topologies?orgId=org-1&tessaryId=tess-1", ReadHeaders()},
       kTopologyAnswer,
       "",
       {"GET", kBase + "/v1/topologies", ReadHeaders()}},
  };
}

// The Dunmor client over the recording transport.
struct Road {
  // Must be declared before client: members are initialised in order of declaration, and the
  // client is built from h.Config().
  RecordingHarness h{NewConfiguration(), kBase};
  std::shared_ptr<APIClient> client = NewAPIClient(h.Config());
};

// Builds a new harness and client per call, so tables do not share recorded requests. The shared
// pointer travels inside the table and keeps both alive for as long as the runs, which only hold
// references, can be called.
runtime::testing::OperationTable RoadTable() {
  auto road = std::make_shared<Road>();
  return {road, &road->h, RoadOperations(road->h, *road->client), &ContextServerIndex};
}

// Hands over the function RoadTable and not its result, so registering the suite during static
// initialisation creates no client.
INSTANTIATE_TEST_SUITE_P(Dunmor, OperationTableTest,
                         ::testing::Values(OperationTableParam{"ImportRoad", RoadTable}),
                         runtime::testing::TableName);

// Seven rows before the uploads, six uploads and three rows after them make sixteen; a row that
// gets lost would otherwise just mean fewer checks, not a failure.
TEST(DunmorRoadOperationsTest, TheTableHoldsEveryOperationOfTheImport) {
  EXPECT_EQ(RoadTable().cases.size(), 16u);
}

TEST(DunmorRoadOperationsTest, QueryParametersWithDefaultsListsAndTextsOutsideTheirEnum) {
  Road road;
  APIClient& c = *road.client;
  // Returns a fresh builder per call, so no case inherits parameters from the one before.
  const auto templates = [&c] {
    return c.V1CustomResourceTemplateAPI->GetAccessibleCustomResourceTemplates(Context());
  };
  const auto metadata = [&c] { return c.V1TopologyAPI->GetTopologyMetadata(Context(), "t"); };
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string query;
  };
  // Three rules show here: parameters are sorted by name while the entries of fields keep the
  // caller's order; an empty list drops the parameter altogether; and an optional flag is sent
  // once it is set, even to false, but not when untouched. Results are discarded because only the
  // request that was sent is compared.
  const std::vector<Case> cases = {
      {"page and per_page always go", [&] { (void)templates().Execute(); }, "page=1&per_page=20"},
      {"a page of its own", [&] { (void)templates().Page(3).Execute(); }, "page=3&per_page=20"},
      {"fields joined in order",
       [&] {
         (void)templates().Fields({"id", "resourceType", "baseId"}).Execute();
       },
       "fields=id%2CresourceType%2CbaseId&page=1&per_page=20"},
      {"no fields for an empty list", [&] { (void)templates().Fields({}).Execute(); },
       "page=1&per_page=20"},
      {"enum texts unchecked",
       [&] { (void)templates().CloudProvider("oci").Fields({"nickname"}).Execute(); },
       "cloudProvider=oci&fields=nickname&page=1&per_page=20"},
      {"file contents left out", [&] { (void)metadata().Execute(); }, "includeFileContents=false"},
      {"file contents asked for", [&] { (void)metadata().IncludeFileContents(true).Execute(); },
       "includeFileContents=true"},
      {"no override unless set",
       [&] {
         (void)c.V1IntegrationsAPI->ImportMinimalTopology(Context(), "t")
             .MinimalTopologyRequest(WipeRequest())
             .Execute();
       },
       ""},
      {"override set to false",
       [&] {
         (void)c.V1IntegrationsAPI->ImportMinimalTopology(Context(), "t")
             .MinimalTopologyRequest(WipeRequest())
             .OverrideExistingTopology(false)
             .Execute();
       },
       "overrideExistingTopology=false"},
  };
  for (const Case& tc : cases) {
    tc.run();
    // Looks at the newest recorded request, so a new case has to send one as its last step;
    // otherwise the query of an earlier case would be compared.
    EXPECT_EQ(road.h.Transport().Requests().back().RawQuery(), tc.query) << tc.name;
  }
}

TEST(DunmorRoadOperationsTest, PathParametersStayInOneSegment) {
  Road road;
  APIClient& c = *road.client;
  // Returns the whole result, so that the calls below can check both success and refusal.
  const auto import = [&c](std::string id) {
    return c.V1IntegrationsAPI->ImportMinimalTopology(Context(), std::move(id))
        .MinimalTopologyRequest(WipeRequest())
        .Execute();
  };
  // An unescaped slash would split the identifier into two segments and address another path.
  ASSERT_TRUE(import("tess/1").Ok());
  EXPECT_EQ(road.h.Transport().Requests().back().url,
            kBase + "/v1/tessarys/tess%2F1/minimal-topology/import");
  // The space, the question mark and the hash are escaped, since the latter two would end the
  // path; the equals sign is legal within a segment and stays as it is.
  ASSERT_TRUE(import("a b?c=d#e").Ok());
  EXPECT_EQ(road.h.Transport().Requests().back().url,
            kBase + "/v1/tessarys/a%20b%3Fc=d%23e/minimal-topology/import");
  // Dots normally need no escaping, but a segment of just ".." means "one level up" when a path is
  // resolved, so here both are written as %2E.
  ASSERT_TRUE(import("..").Ok());
  EXPECT_EQ(road.h.Transport().Requests().back().url,
            kBase + "/v1/tessarys/%2E%2E/minimal-topology/import");

  // An empty identifier would leave "/v1/tessarys//minimal-topology/import": refused unsent.
  const auto empty = import("");
  // Has to be an ASSERT, because the next line dereferences the error.
  ASSERT_FALSE(empty.Ok());
  EXPECT_EQ(empty.error->What(), "tessaryIdPathParam is required and must be specified");
  // The three successful imports above are the only requests recorded, which proves that the
  // refusal came before sending.
  EXPECT_EQ(road.h.Transport().Requests().size(), 3u);
}

// Setters return a changed copy. One prepared builder can therefore serve as the starting point
// for several requests, in any order, without one leaking into another.
TEST(DunmorRoadOperationsTest, SettersLeaveTheBuilderTheyAreCalledOn) {
  Road road;
  // Being const, plain also makes the compiler check that its setters and Execute do not modify
  // it.
  const ApiCreateResourceRequest plain =
      road.client->V1ResourceAPI->CreateResource(Context(), "topo-1").TopologyResource(Resource());
  const ApiCreateResourceRequest scoped = plain.OrgId("org-1");
  EXPECT_FALSE(plain.orgId.has_value());
  ASSERT_TRUE(plain.Execute().Ok());
  ASSERT_TRUE(scoped.Execute().Ok());
  // Replaces the body with an empty resource and sets the organisation twice; the later value
  // wins, so org-3 is expected below.
  ASSERT_TRUE(
      plain.TopologyResource(TopologyResource()).OrgId("org-2").OrgId("org-3").Execute().Ok());
  const auto sent = road.h.Transport().Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].url, kBase + "/v1/topologies/topo-1/resources");
  // The organisation appears only in the copy, although both builders came from the same start.
  EXPECT_EQ(sent[1].url, kBase + "/v1/topologies/topo-1/resources?orgId=org-1");
  EXPECT_EQ(sent[2].url, kBase + "/v1/topologies/topo-1/resources?orgId=org-3");
  // resourceType is written even when it was never set, as an empty text, while label and
  // templateId disappear.
  EXPECT_EQ(sent[2].body, "{\"resourceType\":\"\"}\n");
}

// An empty list counts as a given body: it is sent as [], neither refused as missing nor written
// as null.
TEST(DunmorRoadOperationsTest, UpdateResourcesSendsAnEmptyListAsAnEmptyArray) {
  Road road;
  const auto answer = road.client->V1ResourceAPI->UpdateResources(Context(), "topo-1")
                          .UpdateResourceRequest({})
                          .Execute();
  // The streamed message is evaluated only when the assertion fails, so error is not dereferenced
  // after a success.
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  const http::HttpRequest sent = road.h.Transport().Requests().at(0);
  EXPECT_EQ(sent.body, "[]\n");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("Accept"), "");
}

// Decoding is strict where sending is not: "oci" goes out unchecked as a query parameter in the
// test above, but is rejected in an answer.
TEST(DunmorRoadOperationsTest, ATopologyThatDoesNotDecodeComesBackAsAnErrorWithTheResponse) {
  Road road;
  APIClient& c = *road.client;
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
  };
  // The middle case has two flaws, the missing tessaryId and the unknown provider, and expects the
  // message about the missing property: required properties are checked before enum values.
  const std::vector<Case> cases = {
      {"a required property missing",
       R"({"cloudProvider":"aws","deploymentType":"terraform","tessaryId":"tess-1",)"
       R"("updatedAt":"2026-01-02T03:04:05Z"})",
       "no value given for required property id"},
      {"required before enum",
       R"({"cloudProvider":"oci","deploymentType":"terraform","id":"topo-1",)"
       R"("updatedAt":"2026-01-02T03:04:05Z"})",
       "no value given for required property tessaryId"},
      {"a cloud provider outside its enum",
       R"({"cloudProvider":"oci","deploymentType":"terraform","id":"topo-1",)"
       R"("tessaryId":"tess-1","updatedAt":"2026-01-02T03:04:05Z"})",
       "oci is not a valid CloudProvider"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (int i = 0; i < 2; ++i) {
      // Prepares the same answer twice, once for each of the two operations called below.
      road.h.Transport().Answer(200, tc.answer, {{"Content-Type", "application/json"}});
    }
    // Besides the message, the helper is given the raw answer, because the caller must still get
    // the response along with the error.
    runtime::testing::ExpectDecodingFailure(
        Summarise<Topology>(
            c.V1TopologyAPI->V1GetTopologyFromTessaryId(Context()).TessaryId("tess-1").Execute()),
        tc.answer, tc.want);
    // Runs the same answer through the second operation that returns a Topology, so the GET and
    // the POST must report the same failure.
    runtime::testing::ExpectDecodingFailure(
        Summarise<Topology>(c.V1IntegrationsAPI->ImportMinimalTopology(Context(), "tess-1")
                                .MinimalTopologyRequest(WipeRequest())
                                .Execute()),
        tc.answer, tc.want);
  }
}

}  // namespace
}  // namespace kelvane::client::dunmor
