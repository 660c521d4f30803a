// The health probes, the policy operations and the AWS permission bundle operations through the
// recording transport: one table per service (golden request, bare run, an answer it decodes)
// run through every way a call can end, then the defaults, lists, optional bodies, exported
// files and policy packs that only these operations meet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "client/dunmor/api_health.hpp"
#include "client/dunmor/api_policy.hpp"
#include "client/dunmor/api_v1_aws_permission_bundles.hpp"
#include "client/dunmor/model_managed_by.hpp"
#include "client/dunmor/model_severity.hpp"
#include "client/dunmor/testing_client.hpp"

namespace kelvane::client::dunmor {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the table helpers
using runtime::testing::OperationTableTest;

// Shared by the two rows that post a violations filter, which differ in what happens without it.
// The export names getPolicyViolationsRequest as required, while the plain listing treats it as
// optional and sends the JSON text null when it is unset. The limit is a number, so the golden
// body is {"limit":10,"status":"open"}, with the keys sorted and not in the order they are set
// here.
GetPolicyViolationsRequest ViolationsFilter() {
  GetPolicyViolationsRequest req;
  req.SetStatus("open");
  req.SetLimit(10);
  return req;
}

ResourcePolicyScanRequest ScanRequest() {
  ResourcePolicyScanRequest req;
  req.SetDiscoveryId("disc-1");
  return req;
}

std::vector<PolicySchema> CustomPolicies() {
  PolicySchema policy;
  policy.SetRuleId("R1");
  policy.SetName("no public <buckets>");
  return {policy};
}

// The field permissionBundles takes a single bundle despite its plural name, and the golden body
// shows an object there, not an array.
AwsPermissionBundleUploadRequest BundleUpload() {
  AwsPermissionBundle bundle;
  bundle.SetName("s3-read");
  bundle.SetResourceType("aws_s3_bucket");
  AwsPermissionBundleUploadRequest req;
  req.SetPermissionBundles(bundle);
  return req;
}

// Answers both GetCustomPolicies and GetPolicies, which decode the same list type.
const std::string kPolicies = R"([{"id":"pol-1","name":"no public buckets","severity":"HIGH"}])";
// Not JSON, so it can only be served to an operation that hands its answer over as a file.
const std::string kCsv = "id,name\npol-1,no public buckets\n";
// Used in both directions: as the answer to ExportCustomPolicies and as the content uploaded by
// ImportPolicies. The final line break belongs to the content and has to survive both.
const std::string kPack = "{\"policies\":[{\"rule_id\":\"R1\"}]}\n";

// Neither probe has a parameter, so the setter lambdas return the builder untouched and the golden
// and bare requests are the same. The readiness probe is served at /health, not at a path like its
// name.
std::vector<OperationCase> HealthOperations(RecordingHarness&, APIClient& c) {
  return {
      Op<void>(
          "LivenessProbe", [&c](const Context& ctx) { return c.HealthAPI->LivenessProbe(ctx); },
          [](auto b) { return b; }, Request("GET", "/liveness", ""), "", "",
          Request("GET", "/liveness", "")),
      Op<ReadinessProbe200Response>(
          "ReadinessProbe", [&c](const Context& ctx) { return c.HealthAPI->ReadinessProbe(ctx); },
          [](auto b) { return b; }, Request("GET", "/health", kJson),
          R"({"metadata":{"db":"up"},"status":"ok","uptime":12,"version":"1.2.3"})", "",
          Request("GET", "/health", kJson)),
  };
}

// The lambdas keep referring to the client and the harness after this function returns, so both
// must outlive the rows. Rows whose result is a runtime::File are wrapped in BytesResult, since
// their answer is raw bytes and not JSON to decode.
std::vector<OperationCase> PolicyOperations(RecordingHarness& h, APIClient& c) {
  PolicyAPI& api = *c.PolicyAPI;
  return {
      Op<void>(
          "DeletePolicy", [&api](const Context& ctx) { return api.DeletePolicy(ctx, "pol/1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", "/v1/policies/pol%2F1?orgId=org-1", ""), "", "",
          Request("DELETE", "/v1/policies/pol%2F1", "")),
      BytesResult(Op<runtime::File>(
          "ExportCustomPolicies",
          [&api](const Context& ctx) { return api.ExportCustomPolicies(ctx); },
          [](auto b) {
            // This list is joined with commas into a single value, and the comma is then escaped:
            // pol-1 and pol-2 give policyIds=pol-1%2Cpol-2. The runner operations of the
            // environment API repeat the key instead, so the two styles must not be mixed up in a
            // golden.
            return b.OrgId("org-1").PolicyIds({"pol-1", "pol-2"});
          },
          Request("GET", "/v1/custom-security-policies/export?orgId=org-1&policyIds=pol-1%2Cpol-2",
                  kJson),
          kPack, "", Request("GET", "/v1/custom-security-policies/export", kJson))),
      BytesResult(Op<runtime::File>(
          "ExportPolicyViolations",
          [&api](const Context& ctx) { return api.ExportPolicyViolations(ctx); },
          [](auto b) { return b.GetPolicyViolationsRequest(ViolationsFilter()).OrgId("org-1"); },
          JsonRequest("POST", "/v1/violations/export?orgId=org-1", "text/csv",
                      R"({"limit":10,"status":"open"})"),
          kCsv, "getPolicyViolationsRequest")),
      Op<std::vector<Policy>>(
          "GetCustomPolicies", [&api](const Context& ctx) { return api.GetCustomPolicies(ctx); },
          [](auto b) { return b.OrgId("org-1").PolicyIds({"pol-1"}).IncludePolicyRules(true); },
          Request(
              "GET",
              "/v1/custom-security-policies?includePolicyRules=true&orgId=org-1&policyIds=pol-1",
              kJson),
          kPolicies, "",
          Request("GET", "/v1/custom-security-policies?includePolicyRules=false", kJson)),
      Op<std::vector<Policy>>(
          "GetPolicies", [&api](const Context& ctx) { return api.GetPolicies(ctx); },
          [](auto b) {
            // Sets every filter at once, in an order unlike that of the golden, which sorts the
            // keys from benchmarks to types. Passing false for the rules flag gives the same text
            // as leaving it unset, as the bare run also expects includePolicyRules=false.
            return b.Providers({"aws", "gcp"})
                .Benchmarks({"cis"})
                .Categories({"storage", "network"})
                .PolicyIds({"pol-1"})
                .Severity({"HIGH", "LOW"})
                .ResourceTypes({"aws_s3_bucket"})
                .Types({"custom"})
                .TessaryId("tess-1")
                .GovernanceID("gov-1")
                .OrgId("org-1")
                .IncludePolicyRules(false);
          },
          Request("GET",
                  "/v1/policies?benchmarks=cis&categories=storage%2Cnetwork&governanceID=gov-1"
                  "&includePolicyRules=false&orgId=org-1&policyIds=pol-1&providers=aws%2Cgcp"
                  "&resourceTypes=aws_s3_bucket&severity=HIGH%2CLOW&tessaryId=tess-1&types=custom",
                  kJson),
          kPolicies, "", Request("GET", "/v1/policies?includePolicyRules=false", kJson)),
      Op<std::vector<PolicyFilters>>(
          "GetPolicyFilters", [&api](const Context& ctx) { return api.GetPolicyFilters(ctx); },
          [](auto b) { return b; }, Request("GET", "/v1/policy/filters", kJson),
          R"([{"benchmarks":["cis"],"provider":"aws","types":["custom"]}])", "",
          Request("GET", "/v1/policy/filters", kJson)),
      Op<runtime::AnyMap>(
          "GetPolicySchema", [&api](const Context& ctx) { return api.GetPolicySchema(ctx); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", "/v1/policy/schema?orgId=org-1", kJson),
          R"({"properties":{"rule_id":{"type":"string"}},"type":"object"})", "",
          Request("GET", "/v1/policy/schema", kJson)),
      Op<PolicyViolationsResponse>(
          "GetPolicyViolations",
          [&api](const Context& ctx) { return api.GetPolicyViolations(ctx); },
          [](auto b) { return b.OrgId("org-1").GetPolicyViolationsRequest(ViolationsFilter()); },
          JsonRequest("POST", "/v1/violations?orgId=org-1", kJson,
                      R"({"limit":10,"status":"open"})"),
          R"({"total":2})", "", JsonRequest("POST", "/v1/violations", kJson, "null")),
      Op<GetPolicyViolationsRequest>(
          "GetPolicyViolationsFilters",
          [&api](const Context& ctx) { return api.GetPolicyViolationsFilters(ctx); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", "/v1/violations/filters?orgId=org-1", kJson),
          R"({"severity":["HIGH"],"status":"open"})", "",
          Request("GET", "/v1/violations/filters", kJson)),
      Op<void>(
          "ImportPolicies", [&api](const Context& ctx) { return api.ImportPolicies(ctx); },
          [&h](auto b) {
            // The file is opened within the lambda because an upload closes it, so each use of the
            // setters needs a new one. The part is named policy-pack and carries pack.json without
            // its directories. The pack is optional: the bare run still expects a multipart POST.
            return b.OrgId("org-1").PolicyPack(h.OpenFile("/home/dev/packs/pack.json", kPack));
          },
          MultipartRequest("POST", "/v1/import-policies?orgId=org-1", "",
                           {FilePart("policy-pack", "pack.json", kPack)}),
          "", "", Request("POST", "/v1/import-policies", "", kMultipart)),
      Op<ScanCustomResourceTemplateResponse>(
          "ScanResourceConfigForPolicies",
          [&api](const Context& ctx) { return api.ScanResourceConfigForPolicies(ctx); },
          [](auto b) { return b.ResourcePolicyScanRequest(ScanRequest()); },
          JsonRequest("POST", "/v1/policies/scan", kJson, R"({"discoveryId":"disc-1"})"),
          R"({"results":[{"templateId":"tpl-1"}]})", "resourcePolicyScanRequest"),
      Op<void>(
          "ValidateCustomSecurityPolicies",
          [&api](const Context& ctx) { return api.ValidateCustomSecurityPolicies(ctx); },
          [](auto b) { return b.PolicySchema(CustomPolicies()); },
          JsonRequest("POST", "/v1/custom-security-policies/validate", "",
                      R"([{"name":"no public \u003cbuckets\u003e","rule_id":"R1"}])"),
          "", "policySchema"),
  };
}

std::vector<OperationCase> BundleOperations(RecordingHarness& h, APIClient& c) {
  V1AwsPermissionBundlesAPI& api = *c.V1AwsPermissionBundlesAPI;
  // Captured by copy in the import row, as this local is gone when the row runs. The policy field
  // is itself a string that holds JSON, which is why its braces are quoted.
  const std::string bundles = R"({"name":"s3-read","policy":"{}"})";
  // The delete row passes its identifier in the query and not in the path, so the space in b 1 is
  // escaped as a plus sign: bundleId=b+1. It is also a required parameter that is not a body.
  return {
      Op<void>(
          "DeleteAwsPermissionBundle",
          [&api](const Context& ctx) { return api.DeleteAwsPermissionBundle(ctx); },
          [](auto b) { return b.BundleId("b 1").OrgId("org-1"); },
          Request("DELETE", "/v1/aws-permission-bundles?bundleId=b+1&orgId=org-1", ""), "",
          "bundleId"),
      Op<std::vector<AwsPermissionBundle>>(
          "GetAwsPermissionBundles",
          [&api](const Context& ctx) { return api.GetAwsPermissionBundles(ctx); },
          [](auto b) {
            // The four lists are each joined with commas, and an unset one leaves no key: the bare
            // run expects no query at all, as this operation has no flag with a default.
            return b.OrgId("org-1")
                .RoleTypes({"read", "write"})
                .Owners({"me"})
                .ManagedBy({"user", "system"})
                .ResourceTypes({"aws_s3_bucket"});
          },
          Request("GET",
                  "/v1/aws-permission-bundles?managedBy=user%2Csystem&orgId=org-1&owners=me"
                  "&resourceTypes=aws_s3_bucket&roleTypes=read%2Cwrite",
                  kJson),
          R"([{"id":"b-1","name":"s3-read","resourceType":"aws_s3_bucket"}])", "",
          Request("GET", "/v1/aws-permission-bundles", kJson)),
      Op<void>(
          "ImportAwsPermissionBundles",
          [&api](const Context& ctx) { return api.ImportAwsPermissionBundles(ctx); },
          [&h, bundles](auto b) {
            return b.OrgId("org-1").PermissionBundle(h.OpenFile("bundles.json", bundles));
          },
          MultipartRequest("POST", "/v1/aws-permission-bundles/import?orgId=org-1", "",
                           {FilePart("permission-bundle", "bundles.json", bundles)}),
          "", "", Request("POST", "/v1/aws-permission-bundles/import", "", kMultipart)),
      Op<void>(
          "UploadAwsPermissionBundles",
          [&api](const Context& ctx) { return api.UploadAwsPermissionBundles(ctx); },
          [](auto b) { return b.AwsPermissionBundleUploadRequest(BundleUpload()).OrgId("org-1"); },
          JsonRequest("POST", "/v1/aws-permission-bundles?orgId=org-1", "",
                      R"({"permissionBundles":{"name":"s3-read","resourceType":"aws_s3_bucket"}})"),
          "", "awsPermissionBundleUploadRequest"),
  };
}

// A new table function needs an entry here before its rows run. The first name keeps this
// instantiation apart from others of the same suite in one program.
INSTANTIATE_TEST_SUITE_P(DunmorPolicies, OperationTableTest,
                         ::testing::Values(Table("Health", HealthOperations),
                                           Table("Policies", PolicyOperations),
                                           Table("AwsPermissionBundles", BundleOperations)),
                         runtime::testing::TableName);

TEST(DunmorPolicyOperationsTest, ListsAndFlagsInTheQuery) {
  Dunmor d;
  PolicyAPI& api = *d.client->PolicyAPI;
  // The calls are made inside lambdas that capture by reference, which holds because the client
  // and api live until the test ends.
  ExpectQueries(
      d, {
             {"empty lists send nothing",
              [&] { return api.GetPolicies(Context()).Providers({}).Types({}).Execute().Ok(); },
              "includePolicyRules=false"},
             {"rules asked for",
              [&] { return api.GetPolicies(Context()).IncludePolicyRules(true).Execute().Ok(); },
              "includePolicyRules=true"},
             {"csv elements keep their order and escapes",
              [&] {
                // The comma inside the first element is escaped just like the comma that joins the
                // two, so b,1 and a 2 give b%2C1%2Ca+2. The elements are not sorted.
                return api.ExportCustomPolicies(Context()).PolicyIds({"b,1", "a 2"}).Execute().Ok();
              },
              "policyIds=b%2C1%2Ca+2"},
             {"an empty export list sends nothing",
              [&] { return api.ExportCustomPolicies(Context()).PolicyIds({}).Execute().Ok(); }, ""},
             {"bundle lists left out while empty",
              [&] {
                // The empty owners list adds no key, even beside a list that does have an element.
                return d.client->V1AwsPermissionBundlesAPI->GetAwsPermissionBundles(Context())
                    .Owners({})
                    .ManagedBy({"user"})
                    .Execute()
                    .Ok();
              },
              "managedBy=user"},
             {"a required bundle identifier may be empty",
              [&] {
                // Required means that the setter was called, not that the text has content: an
                // empty identifier passes the check and is sent as bundleId= with no value.
                return d.client->V1AwsPermissionBundlesAPI->DeleteAwsPermissionBundle(Context())
                    .BundleId("")
                    .Execute()
                    .Ok();
              },
              "bundleId="},
         });
}

// A required list that is set but empty is accepted and sent as an empty array, neither refused
// nor turned into null.
TEST(DunmorPolicyOperationsTest, AnEmptyPolicyListIsValidatedAsAnEmptyArray) {
  Dunmor d;
  ASSERT_TRUE(d.client->PolicyAPI->ValidateCustomSecurityPolicies(Context())
                  .PolicySchema({})
                  .Execute()
                  .Ok());
  const http::HttpRequest sent = d.h.Transport().Requests().at(0);
  EXPECT_EQ(sent.body, "[]\n");
  // The operation decodes no answer, so it asks for no type.
  EXPECT_EQ(sent.Header("Accept"), "");
}

// The first half follows a successful export to a file that the caller then has to close and
// delete; the second half follows a failure status, where no file is handed over.
TEST(DunmorPolicyOperationsTest, AnExportIsATemporaryFileOfTheCallerWhateverItsType) {
  Dunmor d;
  const std::string csv = "id;severity\npol-1;HIGH\n";
  // The answer must be set before the call that is to receive it.
  d.h.Transport().Answer(200, csv, {{"Content-Type", "text/csv"}});
  // The filter is required, so an empty one is passed. It is enough to satisfy the check and goes
  // out as {} with a line break.
  auto exported = d.client->PolicyAPI->ExportPolicyViolations(Context())
                      .GetPolicyViolationsRequest(GetPolicyViolationsRequest())
                      .Execute();
  ASSERT_TRUE(exported.Ok()) << exported.error->What();
  // Checked before the next line dereferences the result.
  ASSERT_TRUE(exported.result);
  const runtime::File file = *exported.result;
  EXPECT_TRUE(file->IsOpen());
  // The file arrives ready to be read from its first byte, as the whole text comes back without a
  // rewind. The fallback text differs from csv, so a failed read cannot pass.
  EXPECT_EQ(file->ReadRest().value_or("unreadable"), csv);  // read from where it stands
  (void)file->Close();
  ::unlink(file->Name().c_str());
  EXPECT_EQ(d.h.Transport().Requests().at(0).body, "{}\n");
  // Writing the export to a file does not use up the answer: the same bytes stay available in the
  // HTTP response.
  EXPECT_EQ(exported.http->body, csv);

  // A failure status leaves no file behind and keeps the body readable.
  d.h.Transport().Answer(404, "no such policy", {{"Content-Type", "text/plain"}});
  auto missing = d.client->PolicyAPI->ExportCustomPolicies(Context()).Execute();
  ASSERT_FALSE(missing.Ok());
  // The error text is made from the status alone; what the server wrote has to be read from the
  // response body.
  EXPECT_EQ(missing.error->What(), "404 Not Found");
  EXPECT_FALSE(missing.result);
  EXPECT_EQ(missing.http->body, "no such policy");
}

// An upload uses its file up, so a builder that holds one can be executed with success only once.
// The steps share one transport, and the request indexes below depend on their order.
TEST(DunmorPolicyOperationsTest, APolicyPackIsReadOnceAndAnEmptyOneSendsNoPart) {
  Dunmor d;
  PolicyAPI& api = *d.client->PolicyAPI;
  const runtime::File pack = d.h.OpenFile("/tmp/pack.json", kPack);
  // The builder is kept in a variable so that it can be executed a second time with the same file
  // handle.
  const ApiImportPoliciesRequest with_pack = api.ImportPolicies(Context()).PolicyPack(pack);
  ASSERT_TRUE(with_pack.Execute().Ok());
  EXPECT_FALSE(pack->IsOpen());
  auto parts = runtime::testing::MultipartParts(d.h.Transport().Requests().at(0));
  ASSERT_TRUE(parts) << parts.error().What();
  // Comparing the whole list shows that there is exactly one part, named policy-pack, with the
  // directory cut from the file name.
  EXPECT_EQ(*parts, std::vector<SentPart>{FilePart("policy-pack", "pack.json", kPack)});

  // The same builder again: its file is spent, so the call fails and nothing is sent.
  const auto again = with_pack.Execute();
  ASSERT_FALSE(again.Ok());
  // The message names the part, the path and the cause, so the caller can tell which file was
  // already closed.
  EXPECT_EQ(again.error->What(),
            "cannot read the file of part policy-pack: read /tmp/pack.json: file already closed");
  // Still just the first upload: the file is read before the request goes out, so a read error
  // stops the call in time.
  EXPECT_EQ(d.h.Transport().Requests().size(), 1u);

  const runtime::File empty = d.h.OpenFile("/tmp/empty.json", "");
  ASSERT_TRUE(api.ImportPolicies(Context()).PolicyPack(empty).Execute().Ok());
  // The file is closed although it had nothing to contribute.
  EXPECT_FALSE(empty->IsOpen());
  // Index 1 is the second recorded request, since the failed call in between left no record.
  parts = runtime::testing::MultipartParts(d.h.Transport().Requests().at(1));
  ASSERT_TRUE(parts) << parts.error().What();
  EXPECT_TRUE(parts->empty());
}

}  // namespace
}  // namespace kelvane::client::dunmor
