// The discovery operations and the state, plan and topology imports through the recording
// transport: one table per group run through every way a call can end, then the state file
// lists, form fields, defaults, integer path segments and required plan scan values that only
// these operations meet.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_import.hpp"
#include "client/dunmor/testing_client.hpp"

namespace kelvane::client::dunmor {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the table helpers
using runtime::testing::OperationTableTest;

const std::string kDiscoveries = "/v1/discoveries";
const std::string kTessary = "/v1/tessarys/tess-1";
const std::string kState = R"({"version":4,"resources":[]})";
const std::string kPlan = R"({"format_version":"1.2","planned_values":{}})";
// This text serves three times: inside the topologies list that adding resources answers, as the
// content of the uploaded topology file, and as the answer to that upload. A change to it
// therefore alters the expected request as well as the answers.
const std::string kTopologyAnswer =
    R"({"cloudProvider":"aws","deploymentType":"terraform","id":"topo-1","tessaryId":"tess-1",)"
    R"("updatedAt":"2026-01-02T03:04:05Z"})";
const std::string kCreated = R"({"creationStatus":"IN_PROGRESS","discoveryId":"disc-1"})";
const std::string kResources = R"({"discoveryId":"disc-1","limit":500,"offset":0,"total":0})";

DiscoveryImportRequest AddToTessary() {
  DiscoveryImportRequest req;
  req.SetGroupNumbers({1, 2});
  req.SetTessaryId("tess-1");
  return req;
}

// Each case gives the call, a step that fills its builder, the request expected from it and the
// answer to play back. It then ends in one of two ways: with the name of a required value, or with
// an empty name and the request expected when nothing is set. Those bare requests hold the
// defaults, such as limit=10 for the list but limit=500 for grouped resources. The lambdas keep
// references to the harness and to the client's API object, so both must outlive the returned
// cases.
std::vector<OperationCase> DiscoveryOperations(RecordingHarness& h, APIClient& c) {
  V1ImportAPI& api = *c.V1ImportAPI;
  return {
      Op<AddResourcesFromDiscovery200Response>(
          "AddResourcesFromDiscovery",
          [&api](const Context& ctx) { return api.AddResourcesFromDiscovery(ctx, "disc-1"); },
          [](auto b) { return b.DiscoveryImportRequest(AddToTessary()).OrgId("org-1"); },
          JsonRequest("POST", kDiscoveries + "/disc-1/add-to-tessary?orgId=org-1", kJson,
                      R"({"groupNumbers":[1,2],"tessaryId":"tess-1"})"),
          "{\"topologies\":[" + kTopologyAnswer + "]}", "discoveryImportRequest"),
      Op<DiscoveryCreateResponse>(
          "CreateDiscovery", [&api](const Context& ctx) { return api.CreateDiscovery(ctx); },
          [&h](auto b) {
            // Only the organisation goes into the query; the rest travels as parts of the form.
            // Both files share the field name tfstates and keep their order, and each part carries
            // the last piece of the path, so /states/network.tfstate is sent as network.tfstate.
            // Async is a text in this form, not a flag.
            return b.OrgId("org-1")
                .Name("prod account")
                .Tfstates({h.OpenFile("/states/network.tfstate", kState),
                           h.OpenFile("/states/app.tfstate", "{}")})
                .Async("true");
          },
          MultipartRequest("POST", kDiscoveries + "?orgId=org-1", kJson,
                           {FieldPart("async", "true"), FieldPart("name", "prod account"),
                            FilePart("tfstates", "network.tfstate", kState),
                            FilePart("tfstates", "app.tfstate", "{}")}),
          kCreated, "", Request("POST", kDiscoveries, kJson, kMultipart)),
      Op<void>(
          "DeleteDiscovery",
          [&api](const Context& ctx) { return api.DeleteDiscovery(ctx, "disc-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", kDiscoveries + "/disc-1?orgId=org-1", ""), "", "",
          Request("DELETE", kDiscoveries + "/disc-1", "")),
      Op<DiscoveryListingResponse>(
          "GetDiscoveriesList", [&api](const Context& ctx) { return api.GetDiscoveriesList(ctx); },
          [](auto b) { return b.OrgId("org-1").DiscoveryName("prod").Limit(25).Offset(50); },
          Request("GET", kDiscoveries + "?discoveryName=prod&limit=25&offset=50&orgId=org-1",
                  kJson),
          R"({"discoveries":[],"limit":25,"offset":50,"totalDiscoveries":0})", "",
          Request("GET", kDiscoveries + "?limit=10&offset=0", kJson)),
      Op<DiscoveryDetails>(
          "GetDiscoveryById",
          [&api](const Context& ctx) { return api.GetDiscoveryById(ctx, "disc-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kDiscoveries + "/disc-1?orgId=org-1", kJson),
          R"({"createdAt":"2026-01-02T03:04:05Z","id":"disc-1","name":"prod","version":2})", "",
          Request("GET", kDiscoveries + "/disc-1", kJson)),
      Op<DiscoveryFilters>(
          "GetDiscoveryFilters",
          [&api](const Context& ctx) { return api.GetDiscoveryFilters(ctx, "disc-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kDiscoveries + "/disc-1/filters?orgId=org-1", kJson),
          R"({"region":["eu-west-1"],"tags":{"team":["a","b"]}})", "",
          Request("GET", kDiscoveries + "/disc-1/filters", kJson)),
      Op<Discovery>(
          "GetDiscoveryResources",
          [&api](const Context& ctx) { return api.GetDiscoveryResources(ctx, "disc-1"); },
          [](auto b) {
            // This read is a POST because its paging travels in a body. Only the field that was
            // set appears there: the limit of 20 is sent with no offset beside it, whereas the
            // list operation adds offset=0 to its query by itself.
            DiscoveryResourcesGetRequest req;
            req.SetLimit(20);
            return b.DiscoveryResourcesGetRequest(req).OrgId("org-1");
          },
          JsonRequest("POST", kDiscoveries + "/disc-1/resources?orgId=org-1", kJson,
                      R"({"limit":20})"),
          kResources, "discoveryResourcesGetRequest"),
      Op<runtime::AnyMap>(
          "GetDiscoveryState",
          [&api](const Context& ctx) { return api.GetDiscoveryState(ctx, "tess-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kTessary + "/discovery-state?orgId=org-1", kJson),
          R"({"discoveryId":"disc-1","state":{"done":true}})", "",
          Request("GET", kTessary + "/discovery-state", kJson)),
      Op<GetGroupSummary200Response>(
          "GetGroupSummary",
          [&api](const Context& ctx) { return api.GetGroupSummary(ctx, "disc-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kDiscoveries + "/disc-1/group-summary?orgId=org-1", kJson),
          R"({"groupStatus":"DONE","summary":[{"group":1}]})", "",
          Request("GET", kDiscoveries + "/disc-1/group-summary", kJson)),
      Op<Discovery>(
          "GetGroupedDiscoveryResources",
          [&api](const Context& ctx) { return api.GetGroupedDiscoveryResources(ctx, "disc-1", 3); },
          [](auto b) { return b.OrgId("org-1").Limit(5).Offset(10); },
          Request("GET", kDiscoveries + "/disc-1/grouped-resources/3?limit=5&offset=10&orgId=org-1",
                  kJson),
          kResources, "",
          Request("GET", kDiscoveries + "/disc-1/grouped-resources/3?limit=500&offset=0", kJson)),
      Op<void>(
          "GroupDiscoveryResources",
          [&api](const Context& ctx) { return api.GroupDiscoveryResources(ctx, "disc-1"); },
          [](auto b) {
            GroupDiscoveryResourcesRequest req;
            req.SetLogic("by-vpc");
            // The false has to be sent explicitly, because this operation sends async=true when
            // nothing is set. Leaving it out of the query would turn the caller's choice into its
            // opposite.
            return b.GroupDiscoveryResourcesRequest(req).OrgId("org-1").Async(false);
          },
          JsonRequest("POST", kDiscoveries + "/disc-1/group-resources?async=false&orgId=org-1", "",
                      R"({"logic":"by-vpc"})"),
          "", "groupDiscoveryResourcesRequest"),
      Op<DiscoveryCreateResponse>(
          "UpdateDiscovery",
          [&api](const Context& ctx) { return api.UpdateDiscovery(ctx, "disc-1"); },
          [&h](auto b) {
            // The value later shows that the form field takes whatever text it is given and passes
            // it on unchanged. The name is not set, so the form has no part for it.
            return b.OrgId("org-1").Tfstates({h.OpenFile("more.tfstate", kState)}).Async("later");
          },
          MultipartRequest(
              "PUT", kDiscoveries + "/disc-1?orgId=org-1", kJson,
              {FieldPart("async", "later"), FilePart("tfstates", "more.tfstate", kState)}),
          kCreated, "", Request("PUT", kDiscoveries + "/disc-1", kJson, kMultipart)),
  };
}

// These cases follow the same scheme, but here the bare requests of the uploads still expect a
// multipart content type although no file was given. The plan scan is the exception: it ends with
// runId, the value it misses first when nothing is set.
std::vector<OperationCase> ImportOperations(RecordingHarness& h, APIClient& c) {
  V1ImportAPI& api = *c.V1ImportAPI;
  return {
      Op<TFStateSummary>(
          "GetTfstateChecks",
          [&api](const Context& ctx) { return api.GetTfstateChecks(ctx, "topo-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", "/v1/topologies/topo-1/tfstatecheck-summary?orgId=org-1", kJson),
          R"({"details":[],"summary":[]})", "",
          Request("GET", "/v1/topologies/topo-1/tfstatecheck-summary", kJson)),
      Op<void>(
          "ImportTfplan", [&api](const Context& ctx) { return api.ImportTfplan(ctx, "tess-1"); },
          [&h](auto b) { return b.OrgId("org-1").Tfplan(h.OpenFile("plan.json", kPlan)); },
          MultipartRequest("POST", kTessary + "/import-tfplan?orgId=org-1", "",
                           {FilePart("tfplan", "plan.json", kPlan)}),
          "", "", Request("POST", kTessary + "/import-tfplan", "", kMultipart)),
      Op<void>(
          "ImportTfstate", [&api](const Context& ctx) { return api.ImportTfstate(ctx, "tess-1"); },
          [&h](auto b) {
            // Everything but the state file goes into the query, and async is a real flag here,
            // unlike the text in the discovery forms. The three flags are sent as false when
            // unset, while the import mode has no default and is missing from the bare request.
            return b.OrgId("org-1")
                .InferConnections(true)
                .Async(true)
                .ImportMode("MERGE")
                .IdentifyModuleLinkage(true)
                .Tfstate(h.OpenFile("terraform.tfstate", kState));
          },
          MultipartRequest("POST",
                           kTessary + "/import-tfstate?async=true&identifyModuleLinkage=true"
                                      "&importMode=MERGE&inferConnections=true&orgId=org-1",
                           "", {FilePart("tfstate", "terraform.tfstate", kState)}),
          "", "",
          Request("POST",
                  kTessary + "/import-tfstate?async=false&identifyModuleLinkage=false"
                             "&inferConnections=false",
                  "", kMultipart)),
      Op<Topology>(
          "ImportTopology",
          [&api](const Context& ctx) { return api.ImportTopology(ctx, "tess-1"); },
          [&h](auto b) {
            // The file content and the answer are the same text, but they are checked on separate
            // paths: one as the part that was sent, the other as the topology read back.
            return b.OrgId("org-1").Topology(h.OpenFile("topology.json", kTopologyAnswer));
          },
          MultipartRequest("POST", kTessary + "/import-topology?orgId=org-1", kJson,
                           {FilePart("topology", "topology.json", kTopologyAnswer)}),
          kTopologyAnswer, "", Request("POST", kTessary + "/import-topology", kJson, kMultipart)),
      Op<void>(
          "SaveOutputsFromTfstate",
          [&api](const Context& ctx) { return api.SaveOutputsFromTfstate(ctx, "tess-1"); },
          [&h](auto b) {
            // The two profile values are sent even when unset, as empty texts, whereas an unset
            // organisation drops out of the query altogether.
            return b.OrgId("org-1").EnvProfileId("env-1").EnvProfileName("dev").Tfstate(
                h.OpenFile("outputs.tfstate", kState));
          },
          MultipartRequest("POST",
                           kTessary + "/outputs?envProfileId=env-1&envProfileName=dev&orgId=org-1",
                           "", {FilePart("tfstate", "outputs.tfstate", kState)}),
          "", "",
          Request("POST", kTessary + "/outputs?envProfileId=&envProfileName=", "", kMultipart)),
      Op<ScanCustomResourceTemplateResponse>(
          "ValidatePlanAgainstPolicies",
          [&api](const Context& ctx) { return api.ValidatePlanAgainstPolicies(ctx); },
          [&h](auto b) {
            // The organisation alone goes into the query. The three other texts become form fields
            // and the plan becomes a file part, named plan.json without its directories. The order
            // of the setters does not decide the order of the parts: the run is set first here,
            // yet the environment is expected first.
            return b.RunId("run-1")
                .TessaryId("tess-1")
                .PlanJson(h.OpenFile("/runs/run-1/plan.json", kPlan))
                .Environment("dev")
                .OrgId("org-1");
          },
          MultipartRequest(
              "POST", "/v1/run/scan/tfplan?orgId=org-1", kJson,
              {FieldPart("environment", "dev"), FieldPart("runId", "run-1"),
               FieldPart("tessaryId", "tess-1"), FilePart("planJson", "plan.json", kPlan)}),
          R"({"results":[{"resourceType":"aws_s3_bucket","templateId":"tpl-1"}]})", "runId"),
  };
}

// The tables receive the functions, not finished lists, because the cases can only be made once
// there is a harness and a client to pass to them.
INSTANTIATE_TEST_SUITE_P(DunmorDiscovery, OperationTableTest,
                         ::testing::Values(Table("Discoveries", DiscoveryOperations),
                                           Table("StatePlanAndTopologyImports", ImportOperations)),
                         runtime::testing::TableName);

TEST(DunmorDiscoveryOperationsTest, DefaultsTravelWhileUnset) {
  Dunmor d;
  V1ImportAPI& api = *d.client->V1ImportAPI;
  // Each row holds a description, a call and the exact query it must produce. The identifiers in
  // the paths are arbitrary, since only the query is compared.
  ExpectQueries(
      d,
      {
          {"a limit of its own keeps the offset",
           [&] { return api.GetDiscoveriesList(Context()).Limit(25).Execute().Ok(); },
           "limit=25&offset=0"},
          {"grouping runs in the background unless told",
           [&] {
             // The body is required, so an empty one is given to let the call go out at all. Async
             // is left alone, which makes the true in the query the default.
             return api.GroupDiscoveryResources(Context(), "d")
                 .GroupDiscoveryResourcesRequest(GroupDiscoveryResourcesRequest())
                 .Execute()
                 .Ok();
           },
           "async=true"},
          {"an import mode only when set",
           [&] {
             // The one flag set here replaces its false, and the two others still travel with
             // theirs. The mode appears only because it was given.
             return api.ImportTfstate(Context(), "t")
                 .ImportMode("REPLACE")
                 .Async(true)
                 .Execute()
                 .Ok();
           },
           "async=true&identifyModuleLinkage=false&importMode=REPLACE&inferConnections=false"},
          {"a profile name alone keeps the empty identifier",
           [&] {
             // Setting one of the pair does not remove the other: the identifier is still sent as
             // an empty text.
             return api.SaveOutputsFromTfstate(Context(), "t").EnvProfileName("dev").Execute().Ok();
           },
           "envProfileId=&envProfileName=dev"},
          {"form fields never reach the query",
           [&] { return api.CreateDiscovery(Context()).Async("true").Name("n").Execute().Ok(); },
           ""},
      });
}

TEST(DunmorDiscoveryOperationsTest, StateFilesAreSentInOrderAndClosedWhateverTheAnswer) {
  Dunmor d;
  V1ImportAPI& api = *d.client->V1ImportAPI;
  // The test keeps its own handles to both files so that it can ask after the call whether they
  // were closed.
  const runtime::File first = d.h.OpenFile("a.tfstate", kState);
  const runtime::File empty = d.h.OpenFile("b.tfstate", "");
  d.h.Transport().Answer(400, "bad state", {{"Content-Type", "text/plain"}});
  const auto refused = api.CreateDiscovery(Context()).Tfstates({first, empty}).Execute();
  ASSERT_FALSE(refused.Ok());
  // The error carries only the status line. What the server wrote stays available in the body of
  // the response.
  EXPECT_EQ(refused.error->What(), "400 Bad Request");
  EXPECT_EQ(refused.http->body, "bad state");
  // A refused request closes its files just as a successful one would, and that includes the empty
  // file, which contributes no part to the body.
  EXPECT_FALSE(first->IsOpen());
  EXPECT_FALSE(empty->IsOpen());
  auto parts = runtime::testing::MultipartParts(d.h.Transport().Requests().at(0));
  ASSERT_TRUE(parts) << parts.error().What();
  // Two files were given but one part is expected: a file without content is left out instead of
  // being sent as an empty part.
  EXPECT_EQ(*parts, std::vector<SentPart>{FilePart("tfstates", "a.tfstate", kState)});

  // Only files without content: a multipart body without a part, under its boundary.
  ASSERT_TRUE(api.UpdateDiscovery(Context(), "disc-1")
                  .Tfstates({d.h.OpenFile("c.tfstate", "")})
                  .Execute()
                  .Ok());
  const http::HttpRequest sent = d.h.Transport().Requests().at(1);
  // Only the start of the header is compared, because the boundary after it is not a fixed text.
  EXPECT_TRUE(sent.Header("Content-Type").starts_with(kMultipart + "; boundary="));
  parts = runtime::testing::MultipartParts(sent);
  // The body must still parse as multipart before its parts are counted. Otherwise a malformed
  // body could pass for one without parts.
  ASSERT_TRUE(parts) << parts.error().What();
  EXPECT_TRUE(parts->empty());
}

TEST(DunmorDiscoveryOperationsTest, APlanScanChecksItsValuesInOrderAndLeavesThePlanUnread) {
  Dunmor d;
  V1ImportAPI& api = *d.client->V1ImportAPI;
  const runtime::File plan = d.h.OpenFile("plan.json", kPlan);
  struct Case {
    const char* missing;
    ApiValidatePlanAgainstPoliciesRequest builder;
  };
  // The setters can be called on this constant builder and return a new one, so it stays empty and
  // every case below can start from it.
  const ApiValidatePlanAgainstPoliciesRequest none = api.ValidatePlanAgainstPolicies(Context());
  // Each builder lacks exactly the value named beside it and has the other three, so the message
  // can only concern that one. The last case also sets the organisation, which does not make up
  // for the missing environment.
  const std::vector<Case> cases = {
      {"runId", none.PlanJson(plan).Environment("dev").TessaryId("t")},
      {"tessaryId", none.RunId("r").PlanJson(plan).Environment("dev")},
      {"planJson", none.RunId("r").TessaryId("t").Environment("dev")},
      {"environment", none.RunId("r").TessaryId("t").PlanJson(plan).OrgId("o")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.missing);
    const auto got = tc.builder.Execute();
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.error->What(), std::string(tc.missing) + " is required and must be specified");
    // The check fails before anything is sent, so there is neither a response nor a result to look
    // at, only the error.
    EXPECT_FALSE(got.http);
    EXPECT_FALSE(got.result);
  }
  EXPECT_TRUE(d.h.Transport().Requests().empty());
  // All the refused calls shared this one file, and none of them closed it or moved its position:
  // reading the rest still gives the whole plan. A caller can therefore add the missing value and
  // use the same handle again, which is not possible once a request was sent and its files closed.
  EXPECT_TRUE(plan->IsOpen());
  // A failed read falls back to an empty text, which differs from the plan and so fails the
  // comparison.
  EXPECT_EQ(plan->ReadRest().value_or(""), kPlan);
}

TEST(DunmorDiscoveryOperationsTest, TheDiscoveryStateIsAnObjectOfAnyValues) {
  Dunmor d;
  d.h.Transport().Answer(200, R"({"a":[1,"x"],"b":null})", {{"Content-Type", "application/json"}});
  const auto state = d.client->V1ImportAPI->GetDiscoveryState(Context(), "tess-1").Execute();
  // The message is evaluated only when the assertion fails, so the error is not dereferenced after
  // a successful call.
  ASSERT_TRUE(state.Ok()) << state.error->What();
  ASSERT_TRUE(state.result);
  // The size is checked first, so that a dropped or added key stops the test here and the lookups
  // below find both of theirs.
  ASSERT_EQ(state.result->size(), 2u);
  // The list is compared as a parsed value, not as text, so spacing does not matter but the number
  // and the text must each keep their type.
  EXPECT_EQ(state.result->at("a"), runtime::Any::parse(R"([1,"x"])"));
  // A null member stays in the map as a key with a null value; it is not treated as absent.
  EXPECT_TRUE(state.result->at("b").is_null());
}

}  // namespace
}  // namespace kelvane::client::dunmor
