// The Dunmor operations on resources and their connections, and on resource policies, packs,
// restrictions and the outputs of shared Tessarys: one table per group through the recording
// transport, then the required parameters, lists and defaults of their queries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/dunmor/api_v1_resource.hpp"
#include "client/dunmor/api_v1_resource_connection.hpp"
#include "client/dunmor/api_v1_resource_iam_restriction_policies.hpp"
#include "client/dunmor/api_v1_resource_mapping_override_policies.hpp"
#include "client/dunmor/api_v1_resource_pack_policies.hpp"
#include "client/dunmor/api_v1_resource_packs.hpp"
#include "client/dunmor/api_v1_resource_restrictions.hpp"
#include "client/dunmor/api_v1_shared_tessarys.hpp"
#include "client/dunmor/model_dimensions.hpp"
#include "client/dunmor/testing_operations.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::Summarise;
using namespace testing;

// Inside this unnamed namespace the name finds this function before the model class Dimensions, so
// Dimensions() in the table below calls it and does not create an empty model. The item sets no
// size, and the expected body [{"resourceId":"res-1"}] leaves that member out.
std::vector<ResourceIdWithDimensions> Dimensions() {
  ResourceIdWithDimensions item;
  item.SetResourceId("res-1");
  return {item};
}

// The port is held as text, so it must stay quoted in the JSON: {"port":"443"} and not
// {"port":443}.
UpdateResourceConnectionRequest ConnectionUpdate() {
  UpdateResourceConnectionRequest req;
  req.SetConfiguration(runtime::AnyMap{{"port", "443"}});
  return req;
}

ResourcePackRequest Pack() {
  ResourcePackRequest req;
  req.SetName("network");
  req.SetDescription("VPC & subnets");
  return req;
}

ResourceRestrictions Restrictions() {
  ResourceRestrictions req;
  req.SetName("baseline");
  req.SetResources({"aws_s3_bucket"});
  return req;
}

// No name is set, so the body has no name member, whereas the list is set to empty and must still
// be written. Together they give {"description":"no buckets","resources":[]}.
ResourceRestrictionsUpdate RestrictionsUpdate() {
  ResourceRestrictionsUpdate req;
  req.SetDescription("no buckets");
  req.SetResources({});
  return req;
}

// Answers the read and the update of a connection as it stands, and ValidateDeleteResource as the
// single entry of a list.
const std::string kConnection =
    R"({"id":"conn-1","sourceResourceId":"res-1","targetResourceId":"res-2"})";

// The header sets follow from two questions, whether the call sends a body and whether it returns
// a record: PlainHeaders for neither, SendHeaders for a body alone, ReadHeaders for a record
// alone, JsonHeaders for both. A case whose result type or body changes needs the matching set.
std::vector<OperationCase> ResourceOperations(RecordingHarness&, APIClient& c) {
  // The closures copy this plain pointer, since a reference to the local variable would dangle
  // once the function returns. The client still owns the API object and has to outlive the cases.
  V1ResourceConnectionAPI* api = c.V1ResourceConnectionAPI.get();
  // These requests are written out as complete addresses, so they start with kBase.
  const std::string topology = kBase + "/v1/topologies/topo-1";
  const std::string connection = topology + "/resource-connections/conn-1";
  return {
      Op<void>(
          "UpdateResourcesDimensions",
          [&c](const Context& ctx) {
            return c.V1ResourceAPI->UpdateResourcesDimensions(ctx, "topo-1");
          },
          [](auto b) { return b.ResourceIdWithDimensions(Dimensions()).OrgId("org-1"); },
          {"PUT", topology + "/resource-dimensions?orgId=org-1", SendHeaders(),
           "[{\"resourceId\":\"res-1\"}]\n"},
          "", "resourceIdWithDimensions"),
      Op<void>(
          "DeleteResourceConnection",
          [api](const Context& ctx) {
            return api->DeleteResourceConnection(ctx, "topo-1", "conn-1");
          },
          [](auto b) { return b.OrgId("org-1"); },
          {"DELETE", connection + "?orgId=org-1", PlainHeaders()}, "", "",
          {"DELETE", connection, PlainHeaders()}),
      Op<TopologyResourceConnection>(
          "GetResourceConnectionById",
          [api](const Context& ctx) {
            return api->GetResourceConnectionById(ctx, "topo-1", "conn-1");
          },
          [](auto b) { return b.OrgId("org-1"); },
          {"GET", connection + "?orgId=org-1", ReadHeaders()}, kConnection, "",
          {"GET", connection, ReadHeaders()}),
      Op<std::vector<SupportedConnectionType>>(
          "GetSupportedConnectionTypes",
          [api](const Context& ctx) { return api->GetSupportedConnectionTypes(ctx); },
          [](auto b) {
            // Both resource identifiers are required, but a call that lacks both is refused over
            // the first one checked, so the case names sourceResourceID. The refusal over the
            // target is tested on its own further down.
            return b.SourceResourceID("res-1").TargetResourceID("res-2").OrgId("org-1");
          },
          {"GET",
           kBase + "/v1/supported-connection-types?orgId=org-1&sourceResourceID=res-1"
                   "&targetResourceID=res-2",
           ReadHeaders()},
          R"([{"crossReferenceId":"x-1","label":"depends on","type":"DEPENDSON"}])",
          "sourceResourceID"),
      Op<TopologyResourceConnection>(
          "UpdateResourceConnection",
          [api](const Context& ctx) {
            return api->UpdateResourceConnection(ctx, "topo-1", "conn-1");
          },
          [](auto b) {
            // The update body holds just the configuration, while the connection itself is
            // identified by the path.
            return b.UpdateResourceConnectionRequest(ConnectionUpdate()).OrgId("org-1");
          },
          {"PUT", connection + "?orgId=org-1", JsonHeaders(),
           "{\"configuration\":{\"port\":\"443\"}}\n"},
          kConnection, "updateResourceConnectionRequest"),
      Op<std::vector<TopologyResourceConnection>>(
          "ValidateDeleteResource",
          [api](const Context& ctx) { return api->ValidateDeleteResource(ctx, "topo-1"); },
          [](auto b) { return b.DeletionType("resource").Id("res-1").OrgId("org-1"); },
          {"GET", topology + "/validate-delete?deletionType=resource&id=res-1&orgId=org-1",
           ReadHeaders()},
          "[" + kConnection + "]", "deletionType"),
  };
}

// One of the three policy listings: the same call but for its path and its result type R.
template <typename R, typename Make>
OperationCase PolicyListing(std::string op, Make make, const std::string& path,
                            std::string answer) {
  // The builder type differs from one listing to the next, so the call is taken as a template
  // parameter and the filler is generic. The path is used for both expected requests, with and
  // without the query, while the name and the answer are used once and can be moved.
  return Op<std::vector<R>>(
      std::move(op), make,
      [](auto b) {
        // A list becomes one query value: the entries are joined with commas and the result is
        // then escaped. "a b" and "c" give "a b,c", which is sent as a+b%2Cc, with the space as a
        // plus and the comma as %2C.
        return b.OrgId("org-1").PolicyIds({"pol-1", "pol-2"}).Names({"a b", "c"});
      },
      {"GET", kBase + path + "?names=a+b%2Cc&orgId=org-1&policyIds=pol-1%2Cpol-2", ReadHeaders()},
      std::move(answer), "", {"GET", kBase + path, ReadHeaders()});
}

// The three policy listings share one helper, while the pack, restriction and shared output
// operations differ in method, body or result and are written out one by one.
std::vector<OperationCase> PolicyPackRestrictionOperations(RecordingHarness&, APIClient& c) {
  V1ResourcePacksAPI* packs_api = c.V1ResourcePacksAPI.get();
  V1ResourceRestrictionsAPI* restrictions_api = c.V1ResourceRestrictionsAPI.get();
  const std::string packs = kBase + "/v1/resource-packs";
  const std::string restrictions = kBase + "/v1/resource-restrictions";
  // Returned as it stands by the upload and inside brackets by the listing. It needs its name,
  // without which the record does not decode, as the last test of the file checks.
  const std::string restriction =
      R"({"id":"rr-1","name":"baseline","resources":["aws_s3_bucket"]})";
  const std::string pack = "{\"description\":\"VPC \\u0026 subnets\",\"name\":\"network\"}\n";
  return {
      PolicyListing<ResourceIAMRestrictionPolicy>(
          "GetIamRestrictionPolicies",
          [&c](const Context& ctx) {
            return c.V1ResourceIamRestrictionPoliciesAPI->GetIamRestrictionPolicies(ctx);
          },
          "/v1/iam-restriction-policies", R"([{"id":"pol-1","name":"iam"}])"),
      PolicyListing<ResourceOverrideMappingPolicy>(
          "GetResourceOverrideMappingPolicies",
          [&c](const Context& ctx) {
            return c.V1ResourceMappingOverridePoliciesAPI->GetResourceOverrideMappingPolicies(ctx);
          },
          "/v1/resource-override-mapping-policies", R"([{"id":"pol-2","policyName":"override"}])"),
      PolicyListing<ResourcePackPolicy>(
          "GetResourcePackPolicies",
          [&c](const Context& ctx) {
            return c.V1ResourcePackPoliciesAPI->GetResourcePackPolicies(ctx);
          },
          "/v1/resource-pack-policies",
          R"([{"id":"pol-3","name":"packs","resourcePackIDs":["pack-1"]}])"),
      Op<void>(
          "DeleteMultipleResourcePacks",
          [packs_api](const Context& ctx) { return packs_api->DeleteMultipleResourcePacks(ctx); },
          [](auto b) {
            // The identifiers go into the body of a DELETE request on the collection address, as
            // an array of plain strings. This is why the case expects SendHeaders, unlike the
            // deletion of a single pack.
            return b.RequestBody({"pack-1", "pack-2"});
          },
          {"DELETE", packs, SendHeaders(), "[\"pack-1\",\"pack-2\"]\n"}, "", "requestBody"),
      Op<void>(
          "DeleteResourcePack",
          [packs_api](const Context& ctx) { return packs_api->DeleteResourcePack(ctx, "pack-1"); },
          [](auto b) { return b; }, {"DELETE", packs + "/pack-1", PlainHeaders()}, "", "",
          {"DELETE", packs + "/pack-1", PlainHeaders()}),
      Op<SaveResourcePack200Response>(
          "SaveResourcePack",
          [packs_api](const Context& ctx) { return packs_api->SaveResourcePack(ctx); },
          [](auto b) { return b.ResourcePackRequest(Pack()).OrgId("org-1"); },
          {"POST", packs + "?orgId=org-1", JsonHeaders(), pack},
          R"({"id":"pack-1","name":"network"})", "resourcePackRequest"),
      Op<ResourcePackRequest>(
          "UpdateResourcePack",
          [packs_api](const Context& ctx) { return packs_api->UpdateResourcePack(ctx, "pack-1"); },
          [](auto b) { return b.ResourcePackRequest(Pack()); },
          {"PUT", packs + "/pack-1", JsonHeaders(), pack},
          R"({"description":"VPC and subnets","name":"network","owner":"org-1"})",
          "resourcePackRequest"),
      Op<void>(
          "DeleteResourceRestriction",
          [restrictions_api](const Context& ctx) {
            return restrictions_api->DeleteResourceRestriction(ctx, "rr-1");
          },
          [](auto b) { return b.OrgId("org-1"); },
          {"DELETE", restrictions + "/rr-1?orgId=org-1", PlainHeaders()}, "", "",
          {"DELETE", restrictions + "/rr-1", PlainHeaders()}),
      Op<std::vector<ResourceRestrictionResponse>>(
          "GetResourceRestrictions",
          [restrictions_api](const Context& ctx) {
            // The listing's filler gives one policy identifier, and a list of one is sent without
            // a comma: policyIds=pol-1.
            return restrictions_api->GetResourceRestrictions(ctx);
          },
          [](auto b) { return b.Owner("team-a").PolicyIds({"pol-1"}).OrgId("org-1"); },
          {"GET", restrictions + "?orgId=org-1&owner=team-a&policyIds=pol-1", ReadHeaders()},
          "[" + restriction + "]", "", {"GET", restrictions, ReadHeaders()}),
      Op<void>(
          "UpdateResourceRestriction",
          [restrictions_api](const Context& ctx) {
            // Returns nothing although it sends a body, so the case expects SendHeaders and an
            // empty answer, while the upload below returns the stored record.
            return restrictions_api->UpdateResourceRestriction(ctx, "rr-1");
          },
          [](auto b) { return b.ResourceRestrictionsUpdate(RestrictionsUpdate()).OrgId("org-1"); },
          {"PUT", restrictions + "/rr-1?orgId=org-1", SendHeaders(),
           "{\"description\":\"no buckets\",\"resources\":[]}\n"},
          "", "resourceRestrictionsUpdate"),
      Op<ResourceRestrictionResponse>(
          "UploadResourceRestrictions",
          [restrictions_api](const Context& ctx) {
            return restrictions_api->UploadResourceRestrictions(ctx);
          },
          [](auto b) { return b.ResourceRestrictions(Restrictions()).OrgId("org-1"); },
          {"POST", restrictions + "?orgId=org-1", JsonHeaders(),
           "{\"name\":\"baseline\",\"resources\":[\"aws_s3_bucket\"]}\n"},
          restriction, "resourceRestrictions"),
      Op<SharedTessarysOutputsResponse>(
          "GetSharedTessarysOutputs",
          [&c](const Context& ctx) { return c.V1SharedTessarysAPI->GetSharedTessarysOutputs(ctx); },
          [](auto b) {
            // fieldName and resourceType are both required, and the case names resourceType, the
            // one reported when neither is set. In the answer "value" is a string in one place and
            // an array of objects in another, so the model has to accept both shapes.
            return b.ResourceType("aws_vpc").FieldName("vpc_id").IsCustomResource(true).OrgId(
                "org-1");
          },
          {"GET",
           kBase + "/v1/shared-tessarys/outputs?fieldName=vpc_id&isCustomResource=true"
                   "&orgId=org-1&resourceType=aws_vpc",
           ReadHeaders()},
          R"({"suggestedValues":[{"label":"main","tessaryID":"tess-1","value":"vpc-1"}],)"
          R"("tessarys":[{"tessary":"net","values":[{"label":"main","value":[{"id":"vpc-1"}]}]}]})",
          "resourceType"),
  };
}

// Both tables are wrapped in functions so that they can be built on demand, by the table tests and
// again by the test that counts their cases.
runtime::testing::OperationTable ResourcesTable() { return TableOf(ResourceOperations); }
runtime::testing::OperationTable PoliciesTable() {
  return TableOf(PolicyPackRestrictionOperations);
}

// The functions are passed without being called. The first member of each entry serves as the test
// name, so it has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Dunmor, OperationTableTest,
    ::testing::Values(OperationTableParam{"ResourcesAndConnections", ResourcesTable},
                      OperationTableParam{"PoliciesPacksRestrictionsSharedOutputs", PoliciesTable}),
    runtime::testing::TableName);

// The numbers are kept by hand, so a case added to or removed from a table must be matched here.
// This catches a case dropped by accident, which the table tests would pass over in silence.
TEST(DunmorResourceOperationsTest, TheTablesHoldEveryOperationOfTheirServices) {
  // One operation on resources and five on their connections.
  EXPECT_EQ(ResourcesTable().cases.size(), 6u);
  // Three policy listings, four operations on packs, four on restrictions and one on shared
  // outputs.
  EXPECT_EQ(PoliciesTable().cases.size(), 12u);
}

TEST(DunmorResourceOperationsTest, RequiredParametersAreCheckedInOrderAndNothingIsSent) {
  Dunmor d;
  APIClient& c = *d.client;
  // Each use starts a new builder, so a parameter set in one case cannot carry over into the next.
  // The optional orgId is set to show that it does not stand in for a required parameter.
  const auto types = [&c] {
    return c.V1ResourceConnectionAPI->GetSupportedConnectionTypes(Context()).OrgId("org-1");
  };
  // Fills in the topology of the path alone, leaving deletionType and id for the cases to set or
  // omit.
  const auto validate = [&c] {
    return c.V1ResourceConnectionAPI->ValidateDeleteResource(Context(), "topo-1");
  };
  // Sets the optional flag and neither of the two required texts.
  const auto outputs = [&c] {
    return c.V1SharedTessarysAPI->GetSharedTessarysOutputs(Context()).IsCustomResource(true);
  };
  // Each case sets one of an operation's two required parameters and expects the refusal to name
  // the other. For example, with DeletionType given the error is about id, and with Id given it is
  // about deletionType.
  ExpectRefused(
      d,
      {
          {"no source", [&] { return Refusal(types().TargetResourceID("b").Execute()); },
           "sourceResourceID"},
          {"no target", [&] { return Refusal(types().SourceResourceID("a").Execute()); },
           "targetResourceID"},
          {"no id", [&] { return Refusal(validate().DeletionType("resource").Execute()); }, "id"},
          {"no deletion type", [&] { return Refusal(validate().Id("res-1").Execute()); },
           "deletionType"},
          {"no field name", [&] { return Refusal(outputs().ResourceType("aws_vpc").Execute()); },
           "fieldName"},
          {"no resource type", [&] { return Refusal(outputs().FieldName("vpc_id").Execute()); },
           "resourceType"},
      });
}

TEST(DunmorResourceOperationsTest, QueriesOfListsDefaultsAndEmptyTexts) {
  Dunmor d;
  APIClient& c = *d.client;
  // Starts with no filter set, so a key found in the query comes from the case itself.
  const auto iam = [&c] {
    return c.V1ResourceIamRestrictionPoliciesAPI->GetIamRestrictionPolicies(Context());
  };
  // Both required texts are filled in, since the call would otherwise be refused before there is a
  // query to compare.
  const auto outputs = [&c] {
    return c.V1SharedTessarysAPI->GetSharedTessarysOutputs(Context())
        .ResourceType("aws_vpc")
        .FieldName("vpc_id");
  };
  // The results are discarded because the query is what is compared. An empty list sends no key,
  // while an empty text does, as in "orgId=". A required text counts as given once it is set, even
  // to nothing. isCustomResource travels as false when left out, so leaving it out and setting it
  // to false give the same query.
  ExpectQueries(
      d, {
             {"two policy ids joined",
              [&] {
                (void)iam().PolicyIds({"a", "b"}).Execute();
              },
              "policyIds=a%2Cb"},
             {"an empty list sends no key", [&] { (void)iam().PolicyIds({}).Names({}).Execute(); },
              ""},
             {"custom resource left out is false", [&] { (void)outputs().Execute(); },
              "fieldName=vpc_id&isCustomResource=false&resourceType=aws_vpc"},
             {"custom resource false as set",
              [&] { (void)outputs().IsCustomResource(false).Execute(); },
              "fieldName=vpc_id&isCustomResource=false&resourceType=aws_vpc"},
             {"custom resource true", [&] { (void)outputs().IsCustomResource(true).Execute(); },
              "fieldName=vpc_id&isCustomResource=true&resourceType=aws_vpc"},
             {"required texts may be empty",
              [&] {
                (void)c.V1ResourceConnectionAPI->GetSupportedConnectionTypes(Context())
                    .SourceResourceID("")
                    .TargetResourceID("")
                    .Execute();
              },
              "sourceResourceID=&targetResourceID="},
             {"an empty org is sent",
              [&] {
                (void)c.V1ResourceRestrictionsAPI->GetResourceRestrictions(Context())
                    .OrgId("")
                    .Execute();
              },
              "orgId="},
         });
}

// In a body an empty list is written out, unlike in a query, where the test above expects its key
// to disappear.
TEST(DunmorResourceOperationsTest, EmptyListBodiesAreSentAsEmptyArrays) {
  Dunmor d;
  APIClient& c = *d.client;
  // Fatal, so that the checks on the last request do not run after a call that failed.
  ASSERT_TRUE(c.V1ResourceAPI->UpdateResourcesDimensions(Context(), "topo-1")
                  .ResourceIdWithDimensions({})
                  .Execute()
                  .Ok());
  EXPECT_EQ(d.Last().body, "[]\n");
  ASSERT_TRUE(
      c.V1ResourcePacksAPI->DeleteMultipleResourcePacks(Context()).RequestBody({}).Execute().Ok());
  // The previous request had the same body, so the method is what shows that the last one recorded
  // is the deletion and not the PUT before it.
  EXPECT_EQ(d.Last().method, "DELETE");
  EXPECT_EQ(d.Last().body, "[]\n");
}

// Characters that have a meaning in an address must lose it inside an identifier, or the request
// would reach a different path.
TEST(DunmorResourceOperationsTest, IdentifiersStayInOneEscapedSegment) {
  Dunmor d;
  APIClient& c = *d.client;
  // The space becomes %20, the slash %2F and the question mark %3F. Left bare, the question mark
  // would end the path and turn the x into a query.
  ASSERT_TRUE(c.V1ResourceConnectionAPI->GetResourceConnectionById(Context(), "topo 1", "conn/1?x")
                  .Execute()
                  .Ok());
  EXPECT_EQ(d.Last().url, kBase + "/v1/topologies/topo%201/resource-connections/conn%2F1%3Fx");
  // The dots are kept but the slash is escaped, so "../packs" stays one segment, ..%2Fpacks, and
  // does not step up to the parent path.
  ASSERT_TRUE(c.V1ResourcePacksAPI->DeleteResourcePack(Context(), "../packs").Execute().Ok());
  EXPECT_EQ(d.Last().url, kBase + "/v1/resource-packs/..%2Fpacks");

  // An empty identifier would address the whole collection: refused, nothing sent.
  const size_t before = d.Sent();
  const auto empty = c.V1ResourcePacksAPI->DeleteResourcePack(Context(), "").Execute();
  // Fatal, because the next line dereferences the error.
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error->What(), "resourcePackID is required and must be specified");
  // Two requests were already sent in this test, so the count is compared with the one taken just
  // before the call instead of with zero.
  EXPECT_EQ(d.Sent(), before);
}

// A deletion has no result type, so a body in its answer must be neither decoded nor treated as an
// error.
TEST(DunmorResourceOperationsTest, DeletionsSucceedWhateverTheirAnswerHolds) {
  Dunmor d;
  APIClient& c = *d.client;
  // Queued before the call, as the transport replies with what it has been given.
  d.h.Transport().Answer(200, R"({"deleted":true})", {{"Content-Type", "application/json"}});
  const auto deleted =
      c.V1ResourceConnectionAPI->DeleteResourceConnection(Context(), "topo-1", "conn-1").Execute();
  ASSERT_TRUE(deleted.Ok());
  // Fatal, because the response is dereferenced on the next line. Its body must still be there,
  // unchanged, for a caller who wants to read it.
  ASSERT_TRUE(deleted.http);
  EXPECT_EQ(deleted.http->body, R"({"deleted":true})");
}

TEST(DunmorResourceOperationsTest, AListThatDoesNotDecodeComesBackWithTheResponse) {
  Dunmor d;
  APIClient& c = *d.client;
  // The entry has an id but no name, which is a required property, so the answer is valid JSON
  // that still fails to decode.
  const std::string answer = R"([{"id":"rr-1"}])";
  d.h.Transport().Answer(200, answer, {{"Content-Type", "application/json"}});
  // The expected text is the full array and not the entry at fault, since the response comes back
  // whole next to the error.
  runtime::testing::ExpectDecodingFailure(
      Summarise<std::vector<ResourceRestrictionResponse>>(
          c.V1ResourceRestrictionsAPI->GetResourceRestrictions(Context()).Execute()),
      answer, "no value given for required property name");
}

}  // namespace
}  // namespace kelvane::client::dunmor
