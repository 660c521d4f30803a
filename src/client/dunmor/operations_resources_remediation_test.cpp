// Minimal-topology validation, remediation and the resource operations of a topology (reads,
// catalogue, changes) through the recording transport: one table per group run through every
// way a call can end, then the lists of resources, the records that do not decode, and the
// query parameters that only these operations meet.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_integrations.hpp"
#include "client/dunmor/api_v1_remediate.hpp"
#include "client/dunmor/api_v1_resource.hpp"
#include "client/dunmor/model_coordinates.hpp"
#include "client/dunmor/model_dimensions.hpp"
#include "client/dunmor/model_iac_type.hpp"
#include "client/dunmor/testing_client.hpp"

namespace kelvane::client::dunmor {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the table helpers
using runtime::testing::OperationTableTest;

// Cases on topo-1 build their expected address from this prefix, not from the argument they pass,
// so the two must be changed together. The GetResource case writes its path out in full, because
// its identifier "topo/1" has to appear escaped.
const std::string kTopology = "/v1/topologies/topo-1";
// Shared by RemediateResource and RemediateRule, and so tied to the "tess-1" and "res-1" that both
// calls pass.
const std::string kRemediate = "/v1/tessarys/tess-1/resources/res-1";
// Answer for the operations that return a resource. The resourceType member has to stay: without
// it the record does not decode, as AResourceWithoutItsTypeDoesNotDecode checks below.
// RemediateResource gets the same record twice inside brackets, so a list of two entries is read
// as well.
const std::string kResourceAnswer =
    R"({"id":"res-1","label":"network","resourceType":"module","templateId":"tpl-1"})";
// Two adjacent raw literals that the language joins into one JSON object, so the comma that ends
// the first must stay. The id "topo-2" is the destination named in the MoveTopologyResources
// request.
const std::string kTopologyAnswer =
    R"({"cloudProvider":"aws","deploymentType":"terraform","id":"topo-2","tessaryId":"tess-1",)"
    R"("updatedAt":"2026-01-02T03:04:05Z"})";

// Setting an empty list differs from leaving it unset: the member is then written, which gives the
// body {"resources":[]} that ValidateMinimalTopology expects.
MinimalTopologyRequest EmptyTopology() {
  MinimalTopologyRequest req;
  req.SetResources({});
  return req;
}

// Serves both GetBulkResources and GetBulkResourcesMisConfig, whose expected bodies are therefore
// the same. No offset is set, so no offset member is expected in either body.
GetResourcesRequest FirstPage() {
  GetResourcesRequest req;
  req.SetLimit(10);
  req.SetResourceTypes({"aws_vpc"});
  return req;
}

// Sets both coordinates, so both members appear in the JSON. Whole arguments become doubles on the
// way in, yet Point(10, 20) is expected as {"x":10,"y":20}, without decimals.
Coordinates Point(double x, double y) {
  Coordinates point;
  point.SetX(x);
  point.SetY(y);
  return point;
}

// Each case gives, in order, the operation's name, a closure that starts the call, one that fills
// in its parameters, the request expected from the filled call, the answer, and the name of a
// required parameter. Where that name is empty, nothing has to be set and one more request
// follows: the one expected with no parameter filled in. That is why orgId stands in the first
// request and is gone from the second.
std::vector<OperationCase> RemediationOperations(RecordingHarness&, APIClient& c) {
  // Capturing this reference by reference binds the closures to the API object itself, not to a
  // local variable. They stay valid after the function returns, as long as the client c keeps that
  // object alive; the same goes for closures that capture c.
  V1RemediateAPI& api = *c.V1RemediateAPI;
  return {
      Op<void>(
          "ValidateMinimalTopology",
          [&c](const Context& ctx) { return c.V1IntegrationsAPI->ValidateMinimalTopology(ctx); },
          [](auto b) { return b.MinimalTopologyRequest(EmptyTopology()).OrgId("org-1"); },
          JsonRequest("POST", "/v1/minimal-topology/validate?orgId=org-1", "",
                      R"({"resources":[]})"),
          "", "minimalTopologyRequest"),
      Op<std::vector<TopologyResourceWithMisconfigurations>>(
          "RemediateResource",
          [&api](const Context& ctx) { return api.RemediateResource(ctx, "tess-1", "res-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("POST", kRemediate + "/remediate?orgId=org-1", kJson),
          "[" + kResourceAnswer + "," + kResourceAnswer + "]", "",
          Request("POST", kRemediate + "/remediate", kJson)),
      Op<TopologyResourceWithMisconfigurations>(
          "RemediateRule",
          [&api](const Context& ctx) {
            // The slash in "rule/7" belongs to the identifier, so it must reach the path as
            // rule%2F7. Sent bare, it would split the identifier into two segments and address
            // something else.
            return api.RemediateRule(ctx, "tess-1", "res-1", "rule/7");
          },
          [](auto b) { return b.OrgId("org-1"); },
          Request("POST", kRemediate + "/rules/rule%2F7/remediate?orgId=org-1", kJson),
          kResourceAnswer, "", Request("POST", kRemediate + "/rules/rule%2F7/remediate", kJson)),
      Op<RemediateTessaryResponse>(
          "RemediateTessary",
          [&api](const Context& ctx) { return api.RemediateTessary(ctx, "tess 1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("POST", "/v1/tessarys/tess%201/remediate?orgId=org-1", kJson),
          R"({"fixedPolicies":{"res-1":[{"ruleId":"R1"}]},"notFixed":{}})", "",
          Request("POST", "/v1/tessarys/tess%201/remediate", kJson)),
  };
}

// The POST operations here carry their filters in a JSON body that is required, so they name that
// body and need no second request. The GET operations require nothing beyond their path
// identifiers, so they leave the name empty and repeat the path without its query.
std::vector<OperationCase> ResourceReads(RecordingHarness&, APIClient& c) {
  V1ResourceAPI& api = *c.V1ResourceAPI;
  return {
      Op<BulkResourceResponse>(
          "GetBulkResources",
          [&api](const Context& ctx) { return api.GetBulkResources(ctx, "topo-1"); },
          [](auto b) { return b.GetResourcesRequest(FirstPage()).OrgId("org-1"); },
          JsonRequest("POST", kTopology + "/bulk-resources?orgId=org-1", kJson,
                      R"({"limit":10,"resourceTypes":["aws_vpc"]})"),
          R"({"limit":10,"offset":0,"total":0})", "getResourcesRequest"),
      Op<BulkResourceMissConfigrationValidationResponse>(
          "GetBulkResourcesMisConfig",
          [&api](const Context& ctx) { return api.GetBulkResourcesMisConfig(ctx, "topo-1"); },
          [](auto b) { return b.GetResourcesRequest(FirstPage()).OrgId("org-1"); },
          JsonRequest("POST", kTopology + "/bulk-resources-misconfig?orgId=org-1", kJson,
                      R"({"limit":10,"resourceTypes":["aws_vpc"]})"),
          R"({"limit":10,"total":3,"total_misconfig":2})", "getResourcesRequest"),
      Op<std::vector<GetMinimalDataWithConnections200ResponseInner>>(
          "GetMinimalDataWithConnections",
          [&api](const Context& ctx) { return api.GetMinimalDataWithConnections(ctx, "res-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", "/v1/resources/res-1/connected-resources-metadata?orgId=org-1", kJson),
          R"([{"hidden":false,"resourceID":"res-2","resourceType":"aws_subnet"}])", "",
          Request("GET", "/v1/resources/res-1/connected-resources-metadata", kJson)),
      Op<std::vector<MinimalResourceDataReply>>(
          "GetMinimalResourceData",
          [&api](const Context& ctx) { return api.GetMinimalResourceData(ctx, "topo-1"); },
          [](auto b) {
            // A list keeps the order in which it was set, here aws_vpc before aws_subnet, whereas
            // the members of an object are expected in the order of their keys.
            MinimalResourceDataRequest req;
            req.SetResourceTypesFilter({"aws_vpc", "aws_subnet"});
            return b.MinimalResourceDataRequest(req).OrgId("org-1");
          },
          JsonRequest("POST", kTopology + "/minimal-resource-data?orgId=org-1", kJson,
                      R"({"resourceTypesFilter":["aws_vpc","aws_subnet"]})"),
          R"([{"resources":[],"totalResources":0}])", "minimalResourceDataRequest"),
      Op<std::vector<PossibleConnection>>(
          "GetPossibleConnections",
          [&api](const Context& ctx) { return api.GetPossibleConnections(ctx, "topo-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kTopology + "/possible-connections?orgId=org-1", kJson),
          R"([{"attributeMappings":[]}])", "",
          Request("GET", kTopology + "/possible-connections", kJson)),
      Op<TopologyResourceWithMisconfigurations>(
          "GetResource",
          [&api](const Context& ctx) { return api.GetResource(ctx, "topo/1", "res 1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", "/v1/topologies/topo%2F1/resources/res%201?orgId=org-1", kJson),
          kResourceAnswer, "", Request("GET", "/v1/topologies/topo%2F1/resources/res%201", kJson)),
      Op<TopologyStats>(
          "GetTopologyStats",
          [&api](const Context& ctx) { return api.GetTopologyStats(ctx, "topo-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kTopology + "/stats?orgId=org-1", kJson),
          R"({"totalConnections":4,"totalResources":5})", "",
          Request("GET", kTopology + "/stats", kJson)),
      Op<QueryResourcesResponse>(
          "QueryResources", [&api](const Context& ctx) { return api.QueryResources(ctx); },
          [](auto b) {
            // The expected body follows the byte order of the keys, not the order of these
            // setters. attrValue and attribute share the prefix "attr", and a capital V sorts
            // before a small i, so attrValue comes first. No organisation is set in this case, so
            // the address has no query.
            QueryResourcesRequest req;
            req.SetResourceType("aws_vpc");
            req.SetAttribute("cidr_block");
            req.SetAttrValue("10.0.0.0/16");
            return b.QueryResourcesRequest(req);
          },
          JsonRequest(
              "POST", "/v1/resources/query", kJson,
              R"({"attrValue":"10.0.0.0/16","attribute":"cidr_block","resourceType":"aws_vpc"})"),
          R"({"result":{}})", "queryResourcesRequest"),
  };
}

// These calls take nothing but the context, so their parameters travel in the query, or for
// GetResourceTemplates partly in the body. GetSupportedTfModuleMetaArgs sets no parameter: its
// filler returns the builder untouched and its two expected requests are equal.
std::vector<OperationCase> CatalogueOperations(RecordingHarness&, APIClient& c) {
  V1ResourceAPI& api = *c.V1ResourceAPI;
  return {
      Op<runtime::AnyMap>(
          "GetDefaultResourceConfiguration",
          [&api](const Context& ctx) { return api.GetDefaultResourceConfiguration(ctx); },
          [](auto b) {
            // The setters run in a different order from the expected query, where the keys are
            // sorted: iacType, orgId, resourceType, templateId. None of the four is required, so
            // the second request has no query at all.
            return b.OrgId("org-1")
                .ResourceType("aws_vpc")
                .IacType("Terraform")
                .TemplateId("tpl-1");
          },
          Request("GET",
                  "/v1/default-resource-configuration?iacType=Terraform&orgId=org-1"
                  "&resourceType=aws_vpc&templateId=tpl-1",
                  kJson),
          R"({"cidr_block":"10.0.0.0/16","tags":{}})", "",
          Request("GET", "/v1/default-resource-configuration", kJson)),
      Op<TopologyResourceValidations>(
          "GetResourceTemplateForResourceType",
          [&api](const Context& ctx) { return api.GetResourceTemplateForResourceType(ctx); },
          [](auto b) {
            // Of these five parameters resourceType is the required one, so the case names it and
            // gives no second request. raw is set to true because an unset raw already travels as
            // false, as the query test below shows; with false here, a setter without effect would
            // go unnoticed.
            return b.ResourceType("aws_vpc")
                .OrgId("org-1")
                .TessaryId("tess-1")
                .TemplateId("tpl-1")
                .Raw(true);
          },
          Request("GET",
                  "/v1/resource-templates?orgId=org-1&raw=true&resourceType=aws_vpc"
                  "&templateId=tpl-1&tessaryId=tess-1",
                  kJson),
          R"({"attributes":[{"key":"cidr_block"}],"layouts":[]})", "resourceType"),
      Op<BulkGetResourceTemplatesResponse>(
          "GetResourceTemplates",
          [&api](const Context& ctx) { return api.GetResourceTemplates(ctx); },
          [](auto b) {
            // includeSimilar is set to false and still expected in the body, so a writer that
            // dropped false values would fail this case.
            GetResourceTemplateRequest req;
            req.SetResourceTypes({"aws_vpc"});
            req.SetIncludeSimilar(false);
            return b.GetResourceTemplateRequest(req).OrgId("org-1");
          },
          JsonRequest("POST", "/v1/resource-templates?orgId=org-1", kJson,
                      R"({"includeSimilar":false,"resourceTypes":["aws_vpc"]})"),
          R"({"limit":10,"offset":0,"resources":{},"total":0})", "getResourceTemplateRequest"),
      Op<ProviderWiseSupportedResourceType>(
          "GetSupportedResourceTypes",
          [&api](const Context& ctx) { return api.GetSupportedResourceTypes(ctx); },
          [](auto b) {
            // The four flags are a mix of true and false, which shows both that a false is sent
            // and that a flag has not taken the value of an opposite one. In the sorted query
            // includeAllCustomResourceVersions comes before includeAtomicResources, since l sorts
            // before t. With nothing set, none of the flags is sent.
            return b.OrgId("org-1")
                .TessaryId("tess-1")
                .DeploymentType("terraform")
                .Provider("aws")
                .ResourceType("aws_vpc")
                .CustomResources(true)
                .ResourcePacks(false)
                .IncludeAtomicResources(true)
                .IncludeAllCustomResourceVersions(false);
          },
          Request("GET",
                  "/v1/supported-resource-types?customResources=true&deploymentType=terraform"
                  "&includeAllCustomResourceVersions=false&includeAtomicResources=true&orgId=org-1"
                  "&provider=aws&resourcePacks=false&resourceType=aws_vpc&tessaryId=tess-1",
                  kJson),
          R"({"aws":[],"general":[]})", "", Request("GET", "/v1/supported-resource-types", kJson)),
      Op<std::vector<TopologyResourceConfigValidation>>(
          "GetSupportedTfModuleMetaArgs",
          [&api](const Context& ctx) { return api.GetSupportedTfModuleMetaArgs(ctx); },
          [](auto b) { return b; }, Request("GET", "/v1/supported-tf-module-meta-args", kJson),
          R"([{"key":"count","type":"number"},{"key":"depends_on","type":"list"}])", "",
          Request("GET", "/v1/supported-tf-module-meta-args", kJson)),
  };
}

// Cases of type Op<void> expect an empty Accept value and have an empty answer, while those that
// return a record expect JSON to be asked for. When an operation gains or loses a result, its
// type, Accept value and answer have to change together.
std::vector<OperationCase> ResourceChanges(RecordingHarness&, APIClient& c) {
  V1ResourceAPI& api = *c.V1ResourceAPI;
  // Read while the expected requests are being built and captured by no closure, so it may end
  // with this function.
  const std::string resource = kTopology + "/resources/res-1";
  return {
      Op<TopologyResourceWithMisconfigurations>(
          "ConvertToDataSource",
          [&api](const Context& ctx) { return api.ConvertToDataSource(ctx); },
          [](auto b) {
            // The path /v1/data-source names no resource, so the identifier has to travel in the
            // body.
            ConvertToDataSourceRequest req;
            req.SetResourceId("res-1");
            return b.ConvertToDataSourceRequest(req).OrgId("org-1");
          },
          JsonRequest("POST", "/v1/data-source?orgId=org-1", kJson, R"({"resourceId":"res-1"})"),
          kResourceAnswer, "convertToDataSourceRequest"),
      Op<TopologyResourceWithMisconfigurations>(
          "CreateGroupResource",
          [&api](const Context& ctx) { return api.CreateGroupResource(ctx, "topo-1"); },
          [](auto b) {
            // The topology comes from the path and the new group from the body, where isGroup is
            // expected before label although it is set after it.
            CreateGroupResourceRequest req;
            req.SetLabel("network");
            req.SetIsGroup(true);
            return b.CreateGroupResourceRequest(req).OrgId("org-1");
          },
          JsonRequest("POST", kTopology + "/group-resources?orgId=org-1", kJson,
                      R"({"isGroup":true,"label":"network"})"),
          kResourceAnswer, "createGroupResourceRequest"),
      Op<void>(
          "DeleteResource",
          [&api](const Context& ctx) { return api.DeleteResource(ctx, "topo-1", "res-1"); },
          [](auto b) { return b.OrgId("org-1").SnapshotLabel("before"); },
          Request("DELETE", resource + "?orgId=org-1&snapshotLabel=before", ""), "", "",
          Request("DELETE", resource, "")),
      Op<ResourceIAMDiff>(
          "MergeResources",
          [&api](const Context& ctx) { return api.MergeResources(ctx, "topo-1"); },
          [](auto b) {
            // The two identifiers differ, so swapping them would show in the body, and the one to
            // retain repeats the first. The answer spells its members ResourceId1 and ResourceId2
            // with a capital R, unlike the request's resourceId1 and resourceId2, so the two
            // spellings must not be brought into line.
            MergeResourcesRequest req;
            req.SetResourceId1("res-1");
            req.SetResourceId2("res-2");
            req.SetResourceIdToRetain("res-1");
            return b.MergeResourcesRequest(req).OrgId("org-1");
          },
          JsonRequest(
              "POST", kTopology + "/merge-resources?orgId=org-1", kJson,
              R"({"resourceId1":"res-1","resourceId2":"res-2","resourceIdToRetain":"res-1"})"),
          R"({"Resource1IAMPolicy":{"Version":"2012-10-17"},"ResourceId1":"res-1","ResourceId2":"res-2"})",
          "mergeResourcesRequest"),
      Op<Topology>(
          "MoveTopologyResources",
          [&api](const Context& ctx) { return api.MoveTopologyResources(ctx); },
          [](auto b) {
            // The address names no topology: the destination goes into the body as toTopologyId,
            // beside the list of resources to move.
            MoveResourcesRequest req;
            req.SetToTopologyId("topo-2");
            req.SetResourceIds({"res-1"});
            return b.MoveResourcesRequest(req).OrgId("org-1");
          },
          JsonRequest("POST", "/v1/move-resources?orgId=org-1", kJson,
                      R"({"resourceIds":["res-1"],"toTopologyId":"topo-2"})"),
          kTopologyAnswer, "moveResourcesRequest"),
      Op<TopologyResourceWithMisconfigurations>(
          "UpdateResource",
          [&api](const Context& ctx) { return api.UpdateResource(ctx, "topo-1", "res-1"); },
          [](auto b) {
            // The resource is named twice, in the path by the call and in the body by this setter.
            // The configuration is a free-form map, expected as a nested object under its own key.
            UpdateResourceRequest req;
            req.SetResourceId("res-1");
            req.SetConfiguration(runtime::AnyMap{{"cidr", "10.0.0.0/16"}});
            return b.UpdateResourceRequest(req).OrgId("org-1");
          },
          JsonRequest("PUT", resource + "?orgId=org-1", kJson,
                      R"({"configuration":{"cidr":"10.0.0.0/16"},"resourceId":"res-1"})"),
          kResourceAnswer, "updateResourceRequest"),
      Op<void>(
          "UpdateResourceDimensions",
          [&api](const Context& ctx) {
            return api.UpdateResourceDimensions(ctx, "topo-1", "res-1");
          },
          [](auto b) {
            // Width is set first but height is expected first, and the different numbers 200 and
            // 100 would reveal a swap. The size is nested under "dimensions" and not placed at the
            // top of the body.
            Dimensions size;
            size.SetWidth(200);
            size.SetHeight(100);
            ResourceDimensions req;
            req.SetDimensions(size);
            return b.ResourceDimensions(req).OrgId("org-1");
          },
          JsonRequest("PUT", resource + "/dimensions?orgId=org-1", "",
                      R"({"dimensions":{"height":100,"width":200}})"),
          "", "resourceDimensions"),
      Op<void>(
          "UpdateResourcePosition",
          [&api](const Context& ctx) { return api.UpdateResourcePosition(ctx, "topo-1", "res-1"); },
          [](auto b) {
            // One number with a fraction and one negative whole number go through the writer: 1.5
            // keeps its fraction and -2 is expected without a trailing ".0".
            ResourcePosition req;
            req.SetPosition(Point(1.5, -2));
            return b.ResourcePosition(req).OrgId("org-1");
          },
          JsonRequest("PUT", resource + "/positions?orgId=org-1", "",
                      R"({"position":{"x":1.5,"y":-2}})"),
          "", "resourcePosition"),
      Op<void>(
          "UpdateResourcePositions",
          [&api](const Context& ctx) { return api.UpdateResourcePositions(ctx, "topo-1"); },
          [](auto b) {
            // The path stops at the topology, so each entry of the body carries its own
            // resourceId. The braces make a list of one, and the body is an array at its top
            // level.
            ResourceIdWithPosition moved;
            moved.SetResourceId("res-1");
            moved.SetPosition(Point(10, 20));
            return b.ResourceIdWithPosition({moved}).OrgId("org-1");
          },
          JsonRequest("PUT", kTopology + "/resource-positions?orgId=org-1", "",
                      R"([{"position":{"x":10,"y":20},"resourceId":"res-1"}])"),
          "", "resourceIdWithPosition"),
  };
}

// Each entry pairs a label with a function and not with finished cases, because the cases bind to
// a client that the function receives as an argument. Since the labels serve as test names, they
// must differ and hold just letters, digits or underscores, which is what GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(DunmorResources, OperationTableTest,
                         ::testing::Values(Table("ValidationAndRemediation", RemediationOperations),
                                           Table("ResourceReads", ResourceReads),
                                           Table("ResourceCatalogue", CatalogueOperations),
                                           Table("ResourceChanges", ResourceChanges)),
                         runtime::testing::TableName);

// The tables fill in a full set of parameters or none, so a parameter that is sent on its own, or
// without being set, has to be checked here.
TEST(DunmorResourceOperationsTest, QueryParametersSentOnlyWhileSet) {
  Dunmor d;
  V1ResourceAPI& api = *d.client->V1ResourceAPI;
  ExpectQueries(
      d, {
             {"a snapshot label alone",
              [&] {
                // A space in a query value becomes a plus, so "s 1" is sent as s+1. In a path the
                // same character becomes %20, as in tess%201 in the remediation table.
                return api.DeleteResource(Context(), "t", "r").SnapshotLabel("s 1").Execute().Ok();
              },
              "snapshotLabel=s+1"},
             {"raw travels while unset",
              [&] {
                // Just resourceType is set, yet raw=false is expected too: this parameter has a
                // default that goes out with the request.
                return api.GetResourceTemplateForResourceType(Context())
                    .ResourceType("aws_vpc")
                    .Execute()
                    .Ok();
              },
              "raw=false&resourceType=aws_vpc"},
             {"a flag set to false is sent, an unset one is not",
              [&] {
                // The three other flags of this operation are left unset and must be absent. What
                // decides is whether the setter was called, not whether the value is false.
                return api.GetSupportedResourceTypes(Context()).ResourcePacks(false).Execute().Ok();
              },
              "resourcePacks=false"},
         });
}

// An empty list counts as given. The table above names resourceIdWithPosition as required, so
// leaving it out is refused, but setting it to nothing must send an array.
TEST(DunmorResourceOperationsTest, AnEmptyListOfPositionsIsSentAsAnEmptyArray) {
  Dunmor d;
  // A fatal check, because the lines below read the first recorded request. No answer is queued
  // here, so the test relies on the transport replying with a success by itself.
  ASSERT_TRUE(d.client->V1ResourceAPI->UpdateResourcePositions(Context(), "topo-1")
                  .ResourceIdWithPosition({})
                  .Execute()
                  .Ok());
  const http::HttpRequest sent = d.h.Transport().Requests().at(0);
  // The newline is part of what is sent: the body is three bytes long, two brackets and the line
  // end.
  EXPECT_EQ(sent.body, "[]\n");
  // The operation returns no record, so it is expected to ask for no content type.
  EXPECT_EQ(sent.Header("Accept"), "");
}

// The record holds an id and a label but no resourceType, and is tried both as a single object and
// as a list entry.
TEST(DunmorResourceOperationsTest, AResourceWithoutItsTypeDoesNotDecode) {
  Dunmor d;
  const std::string answer = R"({"id":"res-1","label":"network"})";
  // Answers are used in the order they are queued: the bare object goes to RemediateRule and the
  // array to RemediateResource. The two calls below must keep that order.
  d.h.Transport().Answer(200, answer, {{"Content-Type", "application/json"}});
  d.h.Transport().Answer(200, "[" + answer + "]", {{"Content-Type", "application/json"}});
  // The raw answer is passed along with the message, because a decoding failure has to hand back
  // the response that caused it.
  runtime::testing::ExpectDecodingFailure(
      Summarise<TopologyResourceWithMisconfigurations>(
          d.client->V1RemediateAPI->RemediateRule(Context(), "tess-1", "res-1", "r1").Execute()),
      answer, "no value given for required property resourceType");
  // One bad entry fails the whole list, with the same message as for a single record. The expected
  // text includes the brackets, since it is the full body.
  runtime::testing::ExpectDecodingFailure(
      Summarise<std::vector<TopologyResourceWithMisconfigurations>>(
          d.client->V1RemediateAPI->RemediateResource(Context(), "tess-1", "res-1").Execute()),
      "[" + answer + "]", "no value given for required property resourceType");
}

TEST(DunmorResourceOperationsTest, AnEmptyTopologyIdentifierIsRefusedUnsent) {
  Dunmor d;
  // With an empty identifier nothing would stand between /v1/topologies/ and /stats, so the call
  // has to end before a request goes out.
  const auto stats = d.client->V1ResourceAPI->GetTopologyStats(Context(), "").Execute();
  // Fatal, because the next line dereferences the error.
  ASSERT_FALSE(stats.Ok());
  EXPECT_EQ(stats.error->What(), "topologyId is required and must be specified");
  // There is no response to hand back, unlike after a decoding failure, where the request had been
  // answered.
  EXPECT_FALSE(stats.http);
  // The client is new and makes just this one call, so an empty record shows that the call sent
  // nothing.
  EXPECT_TRUE(d.h.Transport().Requests().empty());
}

}  // namespace
}  // namespace kelvane::client::dunmor
