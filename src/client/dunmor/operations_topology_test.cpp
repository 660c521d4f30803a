// The Dunmor topology operations beyond the import's own: one table through the recording
// transport, then their defaults and repeated lists, map bodies and answers, the exported
// archive in its temporary file, and a service put in place of the client's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_snapshots.hpp"
#include "client/dunmor/api_v1_topology.hpp"
#include "client/dunmor/api_v2_topology.hpp"
#include "client/dunmor/testing_operations.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::Summarise;
using namespace testing;

// Exercises topology calls by comparing recorded requests and decoded answers, mostly through one
// table of cases. Small functions build the request records, TopologyOperations pairs each call
// with its expected request and scripted answer, and the parameterised suite runs them. Single
// tests then cover queries, tag maps, the archive file and refusals, each with its own Dunmor. The
// last test swaps a gmock service into the client, so that a call completes without the transport.
NewTopologyRequest NewTopology() {
  NewTopologyRequest req;
  req.SetTessaryId("tess-1");
  req.SetCloudProvider("aws");
  return req;
}

// The expected body lists newTessaryId before oldTessaryId although the old one is set first: the
// order of the setters does not decide the order of the keys.
GetTopologyDiffRequest Diff() {
  GetTopologyDiffRequest req;
  req.SetOldTessaryId("tess-1");
  req.SetNewTessaryId("tess-2");
  return req;
}

// The policies are set to an empty list on purpose. A list that was set is sent as [], so the
// expected body contains "resourcePackPolicies":[] rather than leaving the key out.
PolicyAssignmentValidationRequest Assignment() {
  PolicyAssignmentValidationRequest req;
  req.SetOwners({"team-a"});
  req.SetResourcePackPolicies({});
  return req;
}

// Two adjacent literals form a single JSON object. It answers the creation, the plain read and the
// data export, and it is also the one element in the list answer of the filter, so changing it
// affects all four cases.
const std::string kTopologyAnswer =
    R"({"cloudProvider":"aws","deploymentType":"terraform","id":"topo-1","tessaryId":"tess-1",)"
    R"("updatedAt":"2026-01-02T03:04:05Z"})";

// The harness parameter is unnamed because no case here opens a file; it stays in the signature so
// that TableOf accepts this function like the other builders. The callables keep pointers or
// references into the client, which must outlive the cases.
std::vector<OperationCase> TopologyOperations(RecordingHarness&, APIClient& c) {
  V1TopologyAPI* api = c.V1TopologyAPI.get();
  const std::string topology = kBase + "/v1/topologies/topo-1";
  const std::string tessary = kBase + "/v1/tessarys/tess-1";
  // The same text is the answer to both tag operations and, with a newline added, the body
  // expected from the update. It therefore has to match, key for key, the map built in that case.
  const std::string tags = R"({"env":"dev","owners":["a","b"]})";
  // The export asks for an archive instead of JSON, so the usual read headers do not fit and the
  // set is spelled out here.
  const Headers zip = {{"Accept", "application/zip"}, {"User-Agent", kAgent}};
  // Shared by the cases whose only option is the org. It is generic because every operation has
  // its own builder type.
  const auto org = [](auto b) { return b.OrgId("org-1"); };
  // This case is built apart from the list because one of its fields has to be changed afterwards.
  // The answer is given with its length: P, K, two control bytes, a space and "zip" make 8.
  OperationCase exported = Op<runtime::File>(
      "V1ExportTopology",
      [api](const Context& ctx) { return api->V1ExportTopology(ctx, "topo-1"); },
      [](auto b) { return b.OrgId("org-1").Profile("dev"); },
      {"GET", topology + "/export?orgId=org-1&profile=dev", zip}, std::string("PK\x03\x04 zip", 8),
      "", {"GET", topology + "/export", zip});
  // Marks the answer as raw bytes, since the result is a file and not a record decoded from JSON.
  exported.bytes_result = true;
  return {
      Op<Topology>(
          "CreateTopology", [api](const Context& ctx) { return api->CreateTopology(ctx); },
          [](auto b) {
            // The org is set before the components, yet the expected query starts with
            // defaultComponents: keys go out in alphabetical order, whatever the order of the
            // setters.
            return b.NewTopologyRequest(NewTopology()).OrgId("org-1").DefaultComponents("none");
          },
          {"POST", kBase + "/v1/topologies?defaultComponents=none&orgId=org-1", JsonHeaders(),
           R"({"cloudProvider":"aws","tessaryId":"tess-1"})"
           "\n"},
          kTopologyAnswer, "newTopologyRequest"),
      Op<std::vector<TopologyTfVars>>(
          "GetAllTFVarsData",
          [api](const Context& ctx) { return api->GetAllTFVarsData(ctx, "topo-1"); }, org,
          {"GET", topology + "/get-all-tfvars?orgId=org-1", ReadHeaders()},
          R"([{"default":3,"tfVarName":"size","type":"number"}])", "",
          {"GET", topology + "/get-all-tfvars", ReadHeaders()}),
      Op<runtime::AnyMap>(
          "GetGlobalResourceTags",
          [api](const Context& ctx) { return api->GetGlobalResourceTags(ctx, "topo-1"); }, org,
          {"GET", topology + "/resource-tags?orgId=org-1", ReadHeaders()}, tags, "",
          {"GET", topology + "/resource-tags", ReadHeaders()}),
      Op<MinimalTopologyRepresentationalData>(
          "GetMinimalTopologyRepresentationalData",
          [api](const Context& ctx) {
            // The representational reads are addressed by tessary and not by topology, so the
            // identifier and the path prefix both differ from the neighbouring cases.
            return api->GetMinimalTopologyRepresentationalData(ctx, "tess-1");
          },
          org, {"GET", tessary + "/minimal-representational-data?orgId=org-1", ReadHeaders()},
          R"({"cloudProvider":"aws","id":"topo-1","tessaryId":"tess-1"})", "",
          {"GET", tessary + "/minimal-representational-data", ReadHeaders()}),
      Op<TopologyDiff>(
          "GetTopologyDiff", [api](const Context& ctx) { return api->GetTopologyDiff(ctx); },
          [](auto b) { return b.GetTopologyDiffRequest(Diff()).OrgId("org-1"); },
          {"POST", kBase + "/v1/topology-diff?orgId=org-1", JsonHeaders(),
           R"({"newTessaryId":"tess-2","oldTessaryId":"tess-1"})"
           "\n"},
          R"({"createdResourceConnections":[{"id":"conn-1"}]})", "getTopologyDiffRequest"),
      Op<runtime::AnyMap>(
          "GetTopologyRepresentationalData",
          [api](const Context& ctx) { return api->GetTopologyRepresentationalData(ctx, "tess-1"); },
          org, {"GET", tessary + "/representational-data?orgId=org-1", ReadHeaders()},
          R"({"nodes":[{"id":"res-1"}]})", "",
          {"GET", tessary + "/representational-data", ReadHeaders()}),
      Op<runtime::AnyMap>(
          "UpdateGlobalResourceTags",
          [api](const Context& ctx) { return api->UpdateGlobalResourceTags(ctx, "topo-1"); },
          [](auto b) {
            // Any::array is needed to get a JSON list for the owners. The map goes in through the
            // general Body setter, which is why a missing one is reported simply as "body".
            return b
                .Body(runtime::AnyMap{{"env", "dev"}, {"owners", runtime::Any::array({"a", "b"})}})
                .OrgId("org-1");
          },
          {"PUT", topology + "/resource-tags?orgId=org-1", JsonHeaders(), tags + "\n"}, tags,
          "body"),
      Op<void>(
          "V1DeleteTopology",
          [api](const Context& ctx) { return api->V1DeleteTopology(ctx, "topo-1"); },
          [](auto b) { return b.OrgId("org-1").Sync(true); },
          {"DELETE", topology + "?orgId=org-1&sync=true", PlainHeaders()}, "", "",
          {"DELETE", topology + "?sync=false", PlainHeaders()}),
      exported,
      Op<Topology>(
          "V1ExportTopologyData",
          [api](const Context& ctx) { return api->V1ExportTopologyData(ctx, "topo-1"); },
          [](auto b) { return b.OrgId("org-1").SkipMetadata(true).SkipProfiles(false); },
          {"GET", topology + "/export-data?orgId=org-1&skipMetadata=true&skipProfiles=false",
           ReadHeaders()},
          kTopologyAnswer, "",
          {"GET", topology + "/export-data?skipMetadata=false&skipProfiles=false", ReadHeaders()}),
      Op<Topology>("V1GetTopology",
                   [api](const Context& ctx) { return api->V1GetTopology(ctx, "topo-1"); }, org,
                   {"GET", topology + "?orgId=org-1", ReadHeaders()}, kTopologyAnswer, "",
                   {"GET", topology, ReadHeaders()}),
      Op<std::vector<TopologyResourceWithMisconfigurations>>(
          "V1ValidateTopology",
          [api](const Context& ctx) { return api->V1ValidateTopology(ctx, "topo-1"); }, org,
          {"GET", topology + "/validate?orgId=org-1", ReadHeaders()},
          R"([{"id":"res-1","label":"network","resourceType":"module","templateId":"tpl-1"}])", "",
          {"GET", topology + "/validate", ReadHeaders()}),
      Op<void>(
          "ValidatePolicyAssignment",
          [api](const Context& ctx) { return api->ValidatePolicyAssignment(ctx); },
          [](auto b) { return b.PolicyAssignmentValidationRequest(Assignment()).OrgId("org-1"); },
          {"POST", kBase + "/v1/validate-policy-assignment?orgId=org-1", SendHeaders(),
           R"({"owners":["team-a"],"resourcePackPolicies":[]})"
           "\n"},
          "", "policyAssignmentValidationRequest"),
      Op<FilterTopology200Response>(
          "FilterTopology",
          [&c](const Context& ctx) { return c.V2TopologyAPI->FilterTopology(ctx); },
          [](auto b) {
            // List values become repeated keys. The keys are sorted, but the values under one key
            // keep the order given, so tess-2 stays ahead of tess-1. Without any options the
            // request still carries limit=100 and offset=0.
            return b.OrgId("org-1")
                .TessaryIds({"tess-2", "tess-1"})
                .TopologyIds({"topo-1"})
                .SelectFields({"id", "tessaryId"})
                .Limit(5)
                .Offset(10);
          },
          {"GET",
           kBase + "/v2/topologies?limit=5&offset=10&orgId=org-1&selectFields=id"
                   "&selectFields=tessaryId&tessaryIds=tess-2&tessaryIds=tess-1&topologyIds=topo-1",
           ReadHeaders()},
          R"({"topologies":[)" + kTopologyAnswer + R"(],"totalCount":1})", "",
          {"GET", kBase + "/v2/topologies?limit=100&offset=0", ReadHeaders()}),
  };
}

runtime::testing::OperationTable TopologyTable() { return TableOf(TopologyOperations); }

INSTANTIATE_TEST_SUITE_P(Dunmor, OperationTableTest,
                         ::testing::Values(OperationTableParam{"Topologies", TopologyTable}),
                         runtime::testing::TableName);

TEST(DunmorTopologyOperationsTest, TheTableHoldsEveryOperationOfTheGroup) {
  // Thirteen cases come from the V1 service and one, FilterTopology, from the V2 service. Adding
  // or removing a case means changing this number.
  EXPECT_EQ(TopologyTable().cases.size(), 14u);
}

TEST(DunmorTopologyOperationsTest, DefaultsAndRepeatedListsInTheQuery) {
  Dunmor d;
  APIClient& c = *d.client;
  // Every call returns a new builder with just the required record set, so options chosen in one
  // entry cannot carry over into the next.
  const auto create = [&c] {
    return c.V1TopologyAPI->CreateTopology(Context()).NewTopologyRequest(NewTopology());
  };
  const auto filter = [&c] { return c.V2TopologyAPI->FilterTopology(Context()); };
  // Only the query is compared, so the answers are discarded. The entries separate a value that
  // was set from one that was not: Limit(0) sends limit=0 instead of falling back to 100, whereas
  // empty lists send no key. A field name outside the enumeration passes through unchanged, so the
  // client does not check it before sending.
  ExpectQueries(
      d,
      {
          {"all components unless told", [&] { (void)create().Execute(); },
           "defaultComponents=all"},
          {"no components", [&] { (void)create().DefaultComponents("none").Execute(); },
           "defaultComponents=none"},
          {"a limit of zero as set", [&] { (void)filter().Limit(0).Execute(); },
           "limit=0&offset=0"},
          {"an empty list sends no key",
           [&] { (void)filter().TessaryIds({}).TopologyIds({}).Execute(); }, "limit=100&offset=0"},
          {"fields outside the enumeration",
           [&] { (void)filter().SelectFields({"nickname"}).Execute(); },
           "limit=100&offset=0&selectFields=nickname"},
          {"deletion waits only when told",
           [&] { (void)c.V1TopologyAPI->V1DeleteTopology(Context(), "t").Sync(false).Execute(); },
           "sync=false"},
          {"no profile unless given",
           [&] { (void)c.V1TopologyAPI->V1ExportTopology(Context(), "t").Execute(); }, ""},
      });
}

TEST(DunmorTopologyOperationsTest, TagMapsAreSentAndReadAsObjects) {
  Dunmor d;
  V1TopologyAPI& api = *d.client->V1TopologyAPI;
  const auto empty = api.UpdateGlobalResourceTags(Context(), "topo-1").Body({}).Execute();
  ASSERT_TRUE(empty.Ok()) << empty.error->What();
  // An empty map still counts as a given body: it is sent as an empty object and the call is not
  // refused for a missing one.
  EXPECT_EQ(d.Last().body, "{}\n");

  // Valid JSON of the wrong shape: a list cannot be read into a map, so the call has to fail
  // although the status is 200 and the content type fits.
  const std::string array = R"(["env"])";
  d.h.Transport().Answer(200, array, {{"Content-Type", "application/json"}});
  const auto tags = api.GetGlobalResourceTags(Context(), "topo-1").Execute();
  ASSERT_TRUE(tags.error);
  ASSERT_NE(tags.error->As<runtime::GenericOpenAPIError>(), nullptr);
  EXPECT_EQ(tags.error->As<runtime::GenericOpenAPIError>()->Body(), array);
  // The test accepts either no result or an empty map after a failed decoding; what it rules out
  // is partly filled data.
  EXPECT_TRUE(!tags.result || tags.result->empty());
  ASSERT_TRUE(tags.http);
  EXPECT_EQ(tags.http->body, array);
}

TEST(DunmorTopologyOperationsTest, AnIdentifierWithASlashStaysOneSegment) {
  Dunmor d;
  ASSERT_TRUE(d.client->V1TopologyAPI->V1GetTopology(Context(), "topo/1").Execute().Ok());
  // An unescaped slash would address something below a topology called "topo", so it must arrive
  // as %2F.
  EXPECT_EQ(d.Last().url, kBase + "/v1/topologies/topo%2F1");
}

TEST(DunmorTopologyOperationsTest, ADeletionAnsweredWithNoContentSucceeds) {
  Dunmor d;
  // Status 204 comes with neither a body nor a content type, and a call without a typed result
  // must accept that as success.
  d.h.Transport().Answer(204);
  const auto deleted = d.client->V1TopologyAPI->V1DeleteTopology(Context(), "topo-1").Execute();
  ASSERT_TRUE(deleted.Ok());
  ASSERT_TRUE(deleted.http);
  EXPECT_EQ(deleted.http->status_code, 204);
}

TEST(DunmorTopologyOperationsTest, TheExportedArchiveIsATemporaryFileTheCallerOwns) {
  Dunmor d;
  // The length is given because the fifth byte is zero: without it the string would end after four
  // bytes and the test would miss any truncation at that point. P, K, 3, 4, 0 and 255 make six.
  const std::string archive("PK\x03\x04\0\xff", 6);
  // The answer is labelled as JSON although it is an archive. A file result must take the bytes as
  // they are and not let the content type lead to decoding.
  d.h.Transport().Answer(200, archive, {{"Content-Type", "application/json"}});
  const auto exported = d.client->V1TopologyAPI->V1ExportTopology(Context(), "topo-1").Execute();
  ASSERT_TRUE(exported.Ok()) << exported.error->What();
  ASSERT_TRUE(exported.result);
  const runtime::File& file = *exported.result;
  // The file is handed over positioned at its start, so a caller can read it at once without
  // seeking back.
  EXPECT_EQ(::lseek(file->Fd(), 0, SEEK_CUR), 0);
  auto bytes = file->ReadRest();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, archive);
  ASSERT_TRUE(file->Close());
  // Closing the file does not delete it. Removing it from disk is left to the caller, as the next
  // line does, or it would stay behind after the test.
  EXPECT_TRUE(std::filesystem::exists(file->Name()));
  std::filesystem::remove(file->Name());

  d.h.Transport().Answer(404, "no such topology", {{"Content-Type", "text/plain"}});
  const auto missing = d.client->V1TopologyAPI->V1ExportTopology(Context(), "topo-2").Execute();
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->What(), "404 Not Found");
  // A failure status yields no file, so there is nothing to clean up; the text of the answer is
  // found in the response.
  EXPECT_FALSE(missing.result);
  EXPECT_EQ(missing.http->body, "no such topology");
}

TEST(DunmorTopologyOperationsTest, RequiredBodiesRefuseWithNothingSent) {
  Dunmor d;
  V1TopologyAPI& api = *d.client->V1TopologyAPI;
  // An optional setting, the components in one entry and the org in the other, does not replace
  // the required record. The call ends before the transport is reached.
  ExpectRefused(
      d, {
             {"a topology without its request",
              [&] {
                return Refusal(api.CreateTopology(Context()).DefaultComponents("none").Execute());
              },
              "newTopologyRequest"},
             {"an assignment without its request",
              [&] {
                return Refusal(api.ValidatePolicyAssignment(Context()).OrgId("org-1").Execute());
              },
              "policyAssignmentValidationRequest"},
         });
}

// A service of the client replaced by a test's own: callers reach it through the client's
// field as they reach the real one.
class SnapshotsDouble : public V1SnapshotsAPI {
 public:
  // Operations come in pairs: the first method returns a request builder, and the builder's
  // Execute calls the matching method ending in Execute on the service it was made with. Both
  // halves have to be mocked for a call to stay inside the double. Since each is marked override,
  // a changed signature in the service stops this class from compiling.
  MOCK_METHOD(ApiCreateSnapshotRequest, CreateSnapshot, (const Context&), (override));
  MOCK_METHOD(runtime::ApiResponse<Snapshot>, CreateSnapshotExecute,
              (const ApiCreateSnapshotRequest&), (override));
  MOCK_METHOD(ApiDeleteSnapshotByIdRequest, DeleteSnapshotById, (const Context&, std::string),
              (override));
  MOCK_METHOD(runtime::ApiResponse<void>, DeleteSnapshotByIdExecute,
              (const ApiDeleteSnapshotByIdRequest&), (override));
  MOCK_METHOD(ApiGetSnapshotByIdRequest, GetSnapshotById, (const Context&, std::string),
              (override));
  MOCK_METHOD(runtime::ApiResponse<Snapshot>, GetSnapshotByIdExecute,
              (const ApiGetSnapshotByIdRequest&), (override));
  MOCK_METHOD(ApiGetSnapshotsRequest, GetSnapshots, (const Context&), (override));
  MOCK_METHOD(runtime::ApiResponse<GetSnapshots200Response>, GetSnapshotsExecute,
              (const ApiGetSnapshotsRequest&), (override));
  MOCK_METHOD(ApiRestoreSnapshotRequest, RestoreSnapshot, (const Context&, std::string),
              (override));
  MOCK_METHOD(runtime::ApiResponse<SnapshotRestoreResult>, RestoreSnapshotExecute,
              (const ApiRestoreSnapshotRequest&), (override));
  MOCK_METHOD(ApiUpdateSnapshotsRequest, UpdateSnapshots, (const Context&), (override));
  MOCK_METHOD(runtime::ApiResponse<UpdateSnapshots200Response>, UpdateSnapshotsExecute,
              (const ApiUpdateSnapshotsRequest&), (override));
};

TEST(DunmorServiceDoubleTest, AServiceOfTheClientCanBeReplacedByATestDouble) {
  Dunmor d;
  auto double_ = std::make_shared<SnapshotsDouble>();
  d.client->V1SnapshotsAPI = double_;
  // The action below captures this raw pointer and not the shared one. The mock stores its
  // actions, so a shared pointer inside one would make the double own itself: it would never be
  // destroyed, and its expectations would not be verified at the end.
  SnapshotsDouble* raw = double_.get();
  EXPECT_CALL(*double_, GetSnapshotById(::testing::_, std::string("snap-1")))
      .WillOnce([raw](const Context& ctx, std::string id) {
        // The builder is given the double as its service. This is what leads the later Execute
        // back to GetSnapshotByIdExecute on the mock.
        return ApiGetSnapshotByIdRequest(ctx, raw, std::move(id));
      });
  Snapshot found;
  found.SetLabel("before");
  EXPECT_CALL(*double_, GetSnapshotByIdExecute(::testing::_))
      .WillOnce([found](const ApiGetSnapshotByIdRequest& request) {
        // The expectation accepts any request, so the fields are checked in here. They show that
        // the identifier from the first call and the org set on the builder both reach the second
        // method.
        EXPECT_EQ(request.snapshotId, "snap-1");
        EXPECT_EQ(request.orgId, std::optional<std::string>("org-1"));
        runtime::ApiResponse<Snapshot> answer;
        // Only the result is filled in, with no HTTP response; an answer without an error counts
        // as Ok.
        answer.result = found;
        return answer;
      });
  const auto answer =
      d.client->V1SnapshotsAPI->GetSnapshotById(Context(), "snap-1").OrgId("org-1").Execute();
  ASSERT_TRUE(answer.Ok());
  ASSERT_TRUE(answer.result);
  EXPECT_EQ(answer.result->GetLabel(), "before");
  // The client still has its recording transport, so a count of zero proves that the double
  // answered the whole call.
  EXPECT_EQ(d.Sent(), 0u);
}

}  // namespace
}  // namespace kelvane::client::dunmor
