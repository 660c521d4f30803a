// The Dunmor operations on snapshots, and on state backends, platform variables and the module
// registry: one table per group through the recording transport, then their defaults, lists,
// map bodies and list answers.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_snapshots.hpp"
#include "client/dunmor/api_v1_state_backend.hpp"
#include "client/dunmor/api_v1_varnex.hpp"
#include "client/dunmor/api_v1_varnex_registry.hpp"
#include "client/dunmor/model_topology.hpp"
#include "client/dunmor/testing_operations.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::Summarise;
using namespace testing;

CreateSnapshot NewSnapshot() {
  CreateSnapshot req;
  req.SetType("Topology");
  req.SetBelongsTo("topo-1");
  req.SetLabel("before <upgrade>");
  return req;
}

// skipSnapshotOnRestore is set to false rather than left alone, and the expected body holds it. A
// field that was set must be written even when its value equals the zero value of its type.
RestoreSnapshotRequest Restore() {
  RestoreSnapshotRequest req;
  req.SetReason("rollback");
  req.SetSkipSnapshotOnRestore(false);
  return req;
}

// Each update sets one field, so the expected body also shows that unset fields are left out
// instead of being written as null or false. The entries are listed with snap-2 first, but
// std::map orders by key, so snap-1 comes first in the body.
std::map<std::string, SnapshotUpdateRequest> SnapshotUpdates() {
  SnapshotUpdateRequest archive;
  archive.SetArchive(true);
  SnapshotUpdateRequest relabel;
  relabel.SetLabel("kept");
  return {{"snap-2", relabel}, {"snap-1", archive}};
}

// Serves both the create and the update row, which is why those two can share one expected body. A
// change here has to be made in backend_body as well.
StateBackendRequest Backend() {
  StateBackendRequest req;
  req.SetType("S3");
  req.SetConfig(runtime::AnyMap{{"bucket", "state"}});
  return req;
}

// Answer for the rows that return a single snapshot, and the one item inside the GetSnapshots
// answer. It must keep belongsTo, because decoding a Snapshot without that property fails, as the
// list answer test below shows.
const std::string kSnapshot =
    R"({"belongsTo":"topo-1","createdAt":"2026-01-02T03:04:05Z","createdBy":"ana",)"
    R"("id":"snap-1","label":"before","type":"Topology"})";
// Same type and config as Backend() sends, plus an id that the request does not have. The
// GetAllStateBackends row puts it in brackets to make a list of one.
const std::string kBackend = R"({"config":{"bucket":"state"},"id":"be-1","type":"S3"})";

// A row gives the call that starts an operation, a function that sets its parameters, the request
// expected from the two, an answer, and the name of the required parameter. Where that name is
// empty, a last argument gives the request expected with nothing set, such as the delete without
// its orgId.
std::vector<OperationCase> SnapshotOperations(RecordingHarness&, APIClient& c) {
  // The rows run after this function has returned, so their lambdas copy this pointer instead of
  // referring to the local variable. It points into the client, so the rows must not be used after
  // c is gone.
  V1SnapshotsAPI* api = c.V1SnapshotsAPI.get();
  const std::string snapshots = kBase + "/v1/snapshots";
  // Generic because the operations have different request builder types. It takes the builder by
  // value and returns what the setter returns, so one lambda serves several rows.
  const auto org = [](auto b) { return b.OrgId("org-1"); };
  return {
      Op<Snapshot>(
          "CreateSnapshot", [api](const Context& ctx) { return api->CreateSnapshot(ctx); },
          [](auto b) { return b.CreateSnapshot(NewSnapshot()).OrgId("org-1"); },
          {"POST", snapshots + "?orgId=org-1", JsonHeaders(),
           R"({"belongsTo":"topo-1","label":"before \u003cupgrade\u003e","type":"Topology"})"
           "\n"},
          kSnapshot, "createSnapshot"),
      Op<void>("DeleteSnapshotById",
               [api](const Context& ctx) { return api->DeleteSnapshotById(ctx, "snap-1"); }, org,
               {"DELETE", snapshots + "/snap-1?orgId=org-1", PlainHeaders()}, "", "",
               {"DELETE", snapshots + "/snap-1", PlainHeaders()}),
      Op<Snapshot>("GetSnapshotById",
                   [api](const Context& ctx) { return api->GetSnapshotById(ctx, "snap-1"); }, org,
                   {"GET", snapshots + "/snap-1?orgId=org-1", ReadHeaders()}, kSnapshot, "",
                   {"GET", snapshots + "/snap-1", ReadHeaders()}),
      Op<GetSnapshots200Response>(
          "GetSnapshots", [api](const Context& ctx) { return api->GetSnapshots(ctx); },
          [](auto b) {
            // The setters run in a different order from the expected query, which is sorted by
            // name from belongsTo to type. The two fields become one parameter joined by a comma,
            // escaped as id%2Clabel. The setter and the required name are spelled with a trailing
            // underscore, while the key sent is plain type.
            return b.Type_("Resource")
                .OrgId("org-1")
                .BelongsTo("res-1")
                .Limit(5)
                .Offset(10)
                .SelectFields({"id", "label"});
          },
          {"GET",
           snapshots + "?belongsTo=res-1&limit=5&offset=10&orgId=org-1&selectFields=id%2Clabel"
                       "&type=Resource",
           ReadHeaders()},
          R"({"items":[)" + kSnapshot + R"(],"total":1})", "type_"),
      Op<SnapshotRestoreResult>(
          "RestoreSnapshot",
          [api](const Context& ctx) { return api->RestoreSnapshot(ctx, "snap-1"); },
          [](auto b) { return b.RestoreSnapshotRequest(Restore()).OrgId("org-1"); },
          {"POST", snapshots + "/snap-1/restore?orgId=org-1", JsonHeaders(),
           R"({"reason":"rollback","skipSnapshotOnRestore":false})"
           "\n"},
          R"({"errors":[],"status":"COMPLETED"})", "restoreSnapshotRequest"),
      Op<UpdateSnapshots200Response>(
          "UpdateSnapshots", [api](const Context& ctx) { return api->UpdateSnapshots(ctx); },
          [](auto b) { return b.RequestBody(SnapshotUpdates()).OrgId("org-1"); },
          {"PUT", snapshots + "?orgId=org-1", JsonHeaders(),
           R"({"snap-1":{"archive":true},"snap-2":{"label":"kept"}})"
           "\n"},
          R"({"failed":["snap-3"],"updated":["snap-1","snap-2"]})", "requestBody"),
  };
}

// Covers three services. Two are reached through copied pointers, and the variables row captures
// the client by reference and looks its service up when it runs. Either way the rows depend on the
// client staying alive.
std::vector<OperationCase> BackendRegistryOperations(RecordingHarness&, APIClient& c) {
  V1StateBackendAPI* api = c.V1StateBackendAPI.get();
  V1VarnexRegistryAPI* registry = c.V1VarnexRegistryAPI.get();
  const std::string backends = kBase + "/v1/state-backend";
  // The registry paths start at /modules/v1 and not at /v1 like the rest of this table. The last
  // three parts are the arguments acme, network and aws in the order the calls pass them.
  const std::string module = kBase + "/modules/v1/acme/network/aws";
  // The closing newline belongs to the expected body. The JSON bodies in these tables end with
  // one, and the empty map of updates below is likewise sent as {} and a newline.
  const std::string backend_body = R"({"config":{"bucket":"state"},"type":"S3"})"
                                   "\n";
  const auto org = [](auto b) { return b.OrgId("org-1"); };
  // For the registry rows, which set no parameters beyond the path. Their full request and their
  // bare request are therefore the same and both have to be written out.
  const auto as_is = [](auto b) { return b; };
  return {
      Op<StateBackendResponse>(
          "CreateStateBackend", [api](const Context& ctx) { return api->CreateStateBackend(ctx); },
          [](auto b) { return b.StateBackendRequest(Backend()).OrgId("org-1"); },
          {"POST", backends + "?orgId=org-1", JsonHeaders(), backend_body}, kBackend,
          "stateBackendRequest"),
      Op<void>("DeleteStateBackend",
               [api](const Context& ctx) { return api->DeleteStateBackend(ctx, "be-1"); }, org,
               {"DELETE", backends + "/be-1?orgId=org-1", PlainHeaders()}, "", "",
               {"DELETE", backends + "/be-1", PlainHeaders()}),
      Op<std::vector<StateBackendResponse>>(
          "GetAllStateBackends",
          [api](const Context& ctx) { return api->GetAllStateBackends(ctx); },
          [](auto b) { return b.OrgId("org-1").BackendType("S3"); },
          {"GET", backends + "?backendType=S3&orgId=org-1", ReadHeaders()}, "[" + kBackend + "]",
          "", {"GET", backends, ReadHeaders()}),
      Op<StateBackendResponse>(
          "GetStateBackend",
          [api](const Context& ctx) { return api->GetStateBackend(ctx, "be-1"); }, org,
          {"GET", backends + "/be-1?orgId=org-1", ReadHeaders()}, kBackend, "",
          {"GET", backends + "/be-1", ReadHeaders()}),
      Op<std::vector<SupportedBackendResponseInner>>(
          "GetSupportedStateBackends",
          [api](const Context& ctx) { return api->GetSupportedStateBackends(ctx); }, org,
          {"GET", kBase + "/v1/supported-state-backends?orgId=org-1", ReadHeaders()},
          R"([{"backendType":"S3","lable":"Amazon S3"}])", "",
          {"GET", kBase + "/v1/supported-state-backends", ReadHeaders()}),
      Op<StateBackendResponse>(
          "UpdateStateBackend",
          [api](const Context& ctx) { return api->UpdateStateBackend(ctx, "be-1"); },
          [](auto b) { return b.StateBackendRequest(Backend()).OrgId("org-1"); },
          {"PUT", backends + "/be-1?orgId=org-1", JsonHeaders(), backend_body}, kBackend,
          "stateBackendRequest"),
      Op<VarnexVariablesResponse>(
          "GetVarnexVariables",
          [&c](const Context& ctx) { return c.V1VarnexAPI->GetVarnexVariables(ctx); }, org,
          {"GET", kBase + "/v1/vx-variables?orgId=org-1", ReadHeaders()}, R"({"variables":[]})", "",
          {"GET", kBase + "/v1/vx-variables", ReadHeaders()}),
      Op<void>("DownloadTFRegistryModuleMetadata",
               [registry](const Context& ctx) {
                 // The version is a fourth path argument and lands between aws and the closing
                 // download part. The row is of type void, so it expects the plain headers and has
                 // no answer to decode.
                 return registry->DownloadTFRegistryModuleMetadata(ctx, "acme", "network", "aws",
                                                                   "1.2.0");
               },
               as_is, {"GET", module + "/1.2.0/download", PlainHeaders()}, "", "",
               {"GET", module + "/1.2.0/download", PlainHeaders()}),
      Op<std::vector<TFRegistryModuleVersions>>(
          "GetTFRegistryModuleVersions",
          [registry](const Context& ctx) {
            // The answer is a JSON array at its top level, as the vector type demands. The same
            // call answered with a bare object fails to decode, which
            // ListAnswersDecodeWholeOrFailWithTheResponse checks.
            return registry->GetTFRegistryModuleVersions(ctx, "acme", "network", "aws");
          },
          as_is, {"GET", module + "/versions", ReadHeaders()},
          R"([{"modules":[{"versions":[{"version":"1.2.0"},{"version":"1.3.0"}]}]}])", "",
          {"GET", module + "/versions", ReadHeaders()}),
  };
}

// The suite receives this function and not a finished table, so building the rows is left to the
// moment it is called. The count test below calls it again and gets a table of its own.
runtime::testing::OperationTable SnapshotsTable() { return TableOf(SnapshotOperations); }
runtime::testing::OperationTable BackendsTable() { return TableOf(BackendRegistryOperations); }

// googletest accepts only letters, digits and underscores in generated parameter names and needs
// them to be distinct within one instantiation, so the table labels are written without spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(Dunmor, OperationTableTest,
                         ::testing::Values(OperationTableParam{"Snapshots", SnapshotsTable},
                                           OperationTableParam{"StateBackendsVariablesRegistry",
                                                               BackendsTable}),
                         runtime::testing::TableName);

// The numbers are written by hand, so adding or removing a row means changing them too. The nine
// are six state backend operations, one for variables and two for the registry.
TEST(DunmorSnapshotOperationsTest, TheTablesHoldEveryOperationOfTheirServices) {
  EXPECT_EQ(SnapshotsTable().cases.size(), 6u);
  EXPECT_EQ(BackendsTable().cases.size(), 9u);
}

TEST(DunmorSnapshotOperationsTest, SnapshotQueriesSendTheirDefaultsAndJoinTheirFields) {
  Dunmor d;
  APIClient& c = *d.client;
  // Starts a new request for each row, so a limit or field list set in one row cannot carry over
  // to the next. The type is set here because a listing without it is refused.
  const auto list = [&c] { return c.V1SnapshotsAPI->GetSnapshots(Context()).Type_("Topology"); };
  // A row pairs a call with the exact query it must send. Limit and offset go out as 20 and 0 when
  // unset, yet an explicit 0 or -1 is sent as given, so zero is not taken for unset. An empty
  // field list adds no parameter, and a space in a query value becomes a plus sign.
  ExpectQueries(
      d,
      {
          {"only the type", [&] { (void)list().Execute(); }, "limit=20&offset=0&type=Topology"},
          {"the defaults set as they are", [&] { (void)list().Limit(20).Offset(0).Execute(); },
           "limit=20&offset=0&type=Topology"},
          {"zero and negative values as set", [&] { (void)list().Limit(0).Offset(-1).Execute(); },
           "limit=0&offset=-1&type=Topology"},
          {"fields joined in order",
           [&] {
             (void)list().SelectFields({"label", "id"}).Execute();
           },
           "limit=20&offset=0&selectFields=label%2Cid&type=Topology"},
          {"no fields for an empty list", [&] { (void)list().SelectFields({}).Execute(); },
           "limit=20&offset=0&type=Topology"},
          {"texts outside the enumerations",
           [&] {
             (void)c.V1SnapshotsAPI->GetSnapshots(Context())
                 .Type_("Module")
                 .SelectFields({"size"})
                 .Execute();
           },
           "limit=20&offset=0&selectFields=size&type=Module"},
          {"backend type as given",
           [&] {
             (void)c.V1StateBackendAPI->GetAllStateBackends(Context())
                 .BackendType("not a kind")
                 .Execute();
           },
           "backendType=not+a+kind"},
      });
}

TEST(DunmorSnapshotOperationsTest, RequiredParametersRefuseWithNothingSent) {
  Dunmor d;
  APIClient& c = *d.client;
  // The text closing a row is the name of the parameter that the refusal must report, which is the
  // same name the tables above give as their required parameter.
  ExpectRefused(
      d,
      {
          {"a listing without its type",
           [&] {
             // Sets the five other parameters of the listing, so the refusal can come only from
             // the missing type.
             return Refusal(c.V1SnapshotsAPI->GetSnapshots(Context())
                                .OrgId("org-1")
                                .BelongsTo("topo-1")
                                .Limit(1)
                                .Offset(1)
                                .SelectFields({"id"})
                                .Execute());
           },
           "type_"},
          {"an update without its map",
           [&] { return Refusal(c.V1SnapshotsAPI->UpdateSnapshots(Context()).Execute()); },
           "requestBody"},
          {"a backend update without its backend",
           [&] {
             // The identifier in the path and the organisation are both given. Neither makes up
             // for the missing body.
             return Refusal(
                 c.V1StateBackendAPI->UpdateStateBackend(Context(), "be-1").OrgId("o").Execute());
           },
           "stateBackendRequest"},
          {"a registry path part left empty",
           [&] {
             // The argument is passed but empty, and for a path part that counts as missing. Sent
             // as it is, it would leave two slashes in a row and a path with one part too few.
             return Refusal(
                 c.V1VarnexRegistryAPI->GetTFRegistryModuleVersions(Context(), "acme", "", "aws")
                     .Execute());
           },
           "moduleName"},
      });
}

TEST(DunmorSnapshotOperationsTest, AnEmptyMapOfUpdatesIsSentAsAnEmptyObject) {
  Dunmor d;
  // An empty map that was set passes the required check, while a request whose map was not set is
  // refused in the test above. The check is about being set, not about having entries.
  ASSERT_TRUE(d.client->V1SnapshotsAPI->UpdateSnapshots(Context()).RequestBody({}).Execute().Ok());
  EXPECT_EQ(d.Last().body, "{}\n");
}

TEST(DunmorSnapshotOperationsTest, PathPartsAreEscapedOneByOne) {
  Dunmor d;
  APIClient& c = *d.client;
  // A slash inside an argument becomes %2F, so snap/1 stays one path part and cannot address
  // something below snap.
  ASSERT_TRUE(c.V1SnapshotsAPI->GetSnapshotById(Context(), "snap/1").Execute().Ok());
  EXPECT_EQ(d.Last().url, kBase + "/v1/snapshots/snap%2F1");
  ASSERT_TRUE(
      c.V1VarnexRegistryAPI
          ->DownloadTFRegistryModuleMetadata(Context(), "a b", "net/work", "aws", "1.0.0+build")
          .Execute()
          .Ok());
  // In a path a space becomes %20 and a plus sign stays as it is, unlike in a query, where a space
  // is written as a plus. The slashes between the parts are left alone.
  EXPECT_EQ(d.Last().url, kBase + "/modules/v1/a%20b/net%2Fwork/aws/1.0.0+build/download");
  EXPECT_EQ(d.Last().RawQuery(), "");
}

TEST(DunmorSnapshotOperationsTest, ListAnswersDecodeWholeOrFailWithTheResponse) {
  Dunmor d;
  APIClient& c = *d.client;
  d.h.Transport().Answer(200, "");
  const auto empty = c.V1StateBackendAPI->GetAllStateBackends(Context()).Execute();
  ASSERT_TRUE(empty.Ok());
  // A success with an empty body carries no result, so a caller has to test the result as well as
  // Ok() before reading a list.
  EXPECT_FALSE(empty.result);

  // Well-formed JSON of the wrong shape: an object where the operation decodes an array. The
  // failure therefore comes from decoding and not from parsing or from the status.
  const std::string object = R"({"modules":[]})";
  d.h.Transport().Answer(200, object, {{"Content-Type", "application/json"}});
  const auto versions =
      c.V1VarnexRegistryAPI->GetTFRegistryModuleVersions(Context(), "acme", "network", "aws")
          .Execute();
  ASSERT_TRUE(versions.error);
  ASSERT_NE(versions.error->As<runtime::GenericOpenAPIError>(), nullptr);
  // The raw body is kept twice, in the error and in the response, so a caller can still inspect an
  // answer that did not decode.
  EXPECT_EQ(versions.error->As<runtime::GenericOpenAPIError>()->Body(), object);
  ASSERT_TRUE(versions.http);
  EXPECT_EQ(versions.http->body, object);
  // Both a missing and an empty result are accepted here. What must not happen is that elements
  // come back along with the error.
  EXPECT_TRUE(!versions.result || versions.result->empty());

  // Has a type and a label but no belongsTo. The error must name that missing property instead of
  // handing back a half-filled snapshot.
  const std::string snapshot = R"({"type":"Topology","label":"x"})";
  d.h.Transport().Answer(200, snapshot, {{"Content-Type", "application/json"}});
  runtime::testing::ExpectDecodingFailure(
      Summarise<Snapshot>(c.V1SnapshotsAPI->GetSnapshotById(Context(), "snap-1").Execute()),
      snapshot, "no value given for required property belongsTo");
}

TEST(DunmorSnapshotOperationsTest, ADownloadAnswerIsLeftInTheResponse) {
  Dunmor d;
  APIClient& c = *d.client;
  http::HttpResponse found;
  found.status_code = 204;
  // The place to download from arrives in this header, with no body. As the operation has no
  // result type, the response kept in the answer is where a caller finds it, and the value must
  // come through unchanged.
  found.headers = {{"X-Terraform-Get", "git::https://example.test/network?ref=1.2.0"}};
  d.h.Transport().Answer(found);
  const auto answer =
      c.V1VarnexRegistryAPI
          ->DownloadTFRegistryModuleMetadata(Context(), "acme", "network", "aws", "1.2.0")
          .Execute();
  ASSERT_TRUE(answer.Ok());
  ASSERT_TRUE(answer.http);
  EXPECT_EQ(answer.http->status_code, 204);
  EXPECT_EQ(answer.http->Header("X-Terraform-Get"), "git::https://example.test/network?ref=1.2.0");
}

}  // namespace
}  // namespace kelvane::client::dunmor
