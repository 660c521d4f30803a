// The custom resource template operations through the recording transport: two tables (names,
// versions, labels, look-ups and scans; types, probes, Helm charts, sharing and upgrades) run
// through every way a call can end, then the defaults, repeated lists, required query
// parameters, argument order and Helm chart forms that only these operations meet.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_custom_resource_template.hpp"
#include "client/dunmor/testing_client.hpp"

namespace kelvane::client::dunmor {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the table helpers
using runtime::testing::OperationTableTest;

// Held without kBase. The table rows pass paths like this one to the request helpers, while the
// checks on a whole URL further down put kBase in front themselves.
const std::string kTemplates = "/v1/custom-resource-template";
// Answer shared by the rows that return a template. GetAllVersionsOfTemplate wraps it in brackets
// to make a list of one.
const std::string kTemplateAnswer =
    R"({"baseId":"base-1","id":"tpl-2","resourceType":"network","versionName":"1.2.0"})";
// The JSON form of TemplateRequest() with its keys in alphabetical order, not in the order of the
// setters. The two have to be changed together, since two rows compare against this text.
const std::string kTemplateBody =
    R"({"iacType":"Terraform","label":"network","provider":"aws","resourceType":"network"})";

// Body for creating a template and for adding a version to one. The query test uses it too, where
// it is there to satisfy the required body and the query is what gets compared.
CustomTemplateReq TemplateRequest() {
  CustomTemplateReq req;
  req.SetResourceType("network");
  req.SetLabel("network");
  req.SetProvider("aws");
  req.SetIacType("Terraform");
  return req;
}

// Holds just the two fields that the expected check-name body lists. The query test reuses it to
// get past the required body check.
CustomResourceTemplateNameValidation NameValidation() {
  CustomResourceTemplateNameValidation req;
  req.SetResourceType("network");
  req.SetProvider("aws");
  return req;
}

CreateTemplateLabelsRequest NewLabel() {
  CreateTemplateLabelsRequest req;
  req.SetName("prod");
  return req;
}

CustomHelmChartRepository HelmRepository() {
  CustomHelmChartRepository req;
  req.SetRepository("https://charts.example.com/stable");
  req.SetName("nginx");
  return req;
}

// Here the template identifiers travel in the JSON body as an array. GetScanResults takes
// identifiers as well but sends them as repeated query parameters.
ScanCustomResourceTemplateRequest TemplateScan() {
  ScanCustomResourceTemplateRequest req;
  req.SetScanTool("wiz");
  req.SetTemplateIds({"tpl-1"});
  return req;
}

ShareCustomResourceTemplateRequest Sharing() {
  ShareCustomResourceTemplateRequest req;
  req.SetTeamList({"team-a", "team-b"});
  return req;
}

// The names are out of alphabetical order on purpose: the expected body keeps prod before eu, so
// sorting applies to keys and not to list elements.
UpdateTemplateLabelsRequest LabelNames() {
  UpdateTemplateLabelsRequest req;
  req.SetLabelNames({"prod", "eu"});
  return req;
}

std::vector<OperationCase> TemplateOperations(RecordingHarness&, APIClient& c) {
  // The lambdas below capture this reference by reference, which binds them to the service object
  // itself and not to a local variable. They can run after this function has returned, but not
  // after the client is gone.
  V1CustomResourceTemplateAPI& api = *c.V1CustomResourceTemplateAPI;
  // The third argument of Request and JsonRequest follows the answer and not the body: it is kJson
  // where a result is decoded and empty in the void rows. Where the required name is empty, the
  // last request is the one expected when no parameter is set.
  return {
      Op<CustomResourceTemplateNameCheckResponse>(
          "CheckCustomResourceTemplateName",
          [&api](const Context& ctx) { return api.CheckCustomResourceTemplateName(ctx); },
          [](auto b) {
            // The flag is set to true because false is sent even when nothing is set. With false,
            // the row could not tell a working setter from the default.
            return b.CustomResourceTemplateNameValidation(NameValidation())
                .OrgId("org-1")
                .IsTenantLevel(true);
          },
          JsonRequest("POST", kTemplates + "/check-name?isTenantLevel=true&orgId=org-1", kJson,
                      R"({"provider":"aws","resourceType":"network"})"),
          R"({"available":true})", "customResourceTemplateNameValidation"),
      Op<CustomResourceTemplate>(
          "CreateNewResourceTemplateVersion",
          [&api](const Context& ctx) {
            // The slash in base/1 must reach the path as %2F. Otherwise the call would address a
            // part 1 below base.
            return api.CreateNewResourceTemplateVersion(ctx, "base/1");
          },
          [](auto b) {
            // These flags have no default and are left out while unset, so a false that appears in
            // the query proves that it was set. One true and two false values also show up a
            // mix-up between the probe flags.
            return b.CustomTemplateReq(TemplateRequest())
                .OrgId("org-1")
                .ProbeModuleVariables(true)
                .ProbeModuleOutputs(false)
                .OverwriteVersion(false);
          },
          JsonRequest("POST",
                      kTemplates + "/base%2F1?orgId=org-1&overwriteVersion=false"
                                   "&probeModuleOutputs=false&probeModuleVariables=true",
                      kJson, kTemplateBody),
          kTemplateAnswer, "customTemplateReq"),
      Op<std::vector<TemplateLabel>>(
          "CreateTemplateLabels",
          [&api](const Context& ctx) { return api.CreateTemplateLabels(ctx, "base-1"); },
          [](auto b) { return b.CreateTemplateLabelsRequest(NewLabel()); },
          JsonRequest("POST", kTemplates + "/base-1/labels", kJson, R"({"name":"prod"})"),
          R"([{"description":"production","name":"prod"}])", "createTemplateLabelsRequest"),
      Op<void>(
          "DeleteCustomResourceTemplate",
          [&api](const Context& ctx) { return api.DeleteCustomResourceTemplate(ctx, "tpl-2"); },
          [](auto b) {
            // Both flags differ from their defaults here. The bare request of this row still sends
            // deleteAllVersions=false and isTenantLevel=false, so deleting all versions takes an
            // explicit true.
            return b.OrgId("org-1")
                .TessaryId("tess-1")
                .IsTenantLevel(true)
                .BaseTemplateId("base-1")
                .DeleteAllVersions(true);
          },
          Request("DELETE",
                  kTemplates + "/tpl-2?baseTemplateId=base-1&deleteAllVersions=true"
                               "&isTenantLevel=true&orgId=org-1&tessaryId=tess-1",
                  ""),
          "", "",
          Request("DELETE", kTemplates + "/tpl-2?deleteAllVersions=false&isTenantLevel=false", "")),
      Op<void>(
          "DeleteTemplateLabel",
          [&api](const Context& ctx) { return api.DeleteTemplateLabel(ctx, "prod eu", "base-1"); },
          [](auto b) { return b; }, Request("DELETE", kTemplates + "/base-1/labels/prod%20eu", ""),
          "", "", Request("DELETE", kTemplates + "/base-1/labels/prod%20eu", "")),
      Op<void>(
          "DeleteTemplateLabelRef",
          [&api](const Context& ctx) {
            // The arguments follow the order of the path: base, template, label.
            // DeleteTemplateLabel above takes the label first and the base second, yet its path
            // has the base first. Both take plain strings, so the compiler would not notice a
            // swap.
            return api.DeleteTemplateLabelRef(ctx, "base-1", "tpl-2", "prod");
          },
          [](auto b) { return b; }, Request("DELETE", kTemplates + "/base-1/tpl-2/labels/prod", ""),
          "", "", Request("DELETE", kTemplates + "/base-1/tpl-2/labels/prod", "")),
      Op<std::vector<CustomResourceTemplate>>(
          "GetAllVersionsOfTemplate",
          [&api](const Context& ctx) { return api.GetAllVersionsOfTemplate(ctx, "base-1"); },
          [](auto b) { return b.OrgId("org-1").TessaryId("tess-1"); },
          Request("GET", kTemplates + "/base-1?orgId=org-1&tessaryId=tess-1", kJson),
          "[" + kTemplateAnswer + "]", "", Request("GET", kTemplates + "/base-1", kJson)),
      Op<CustomResourceTemplate>(
          "GetCustomTemplateByResourceId",
          [&api](const Context& ctx) { return api.GetCustomTemplateByResourceId(ctx); },
          [](auto b) { return b.Id("res-1").OrgId("org-1").TessaryId("tess-1"); },
          Request("GET", kTemplates + "?id=res-1&orgId=org-1&tessaryId=tess-1", kJson),
          kTemplateAnswer, "id"),
      Op<CustomResourceTemplatesResponse>(
          "GetManagedCustomResourceTemplates",
          [&api](const Context& ctx) { return api.GetManagedCustomResourceTemplates(ctx); },
          [](auto b) {
            // The fields are joined into one parameter, id%2CbaseId. Page and per_page differ from
            // the defaults of 1 and 20 that the bare request sends, and allVersions appears
            // because it was set, even though it is false.
            return b.OrgId("org-1").Page(2).PerPage(50).Fields({"id", "baseId"}).AllVersions(false);
          },
          Request("GET",
                  kTemplates + "/managed?allVersions=false&fields=id%2CbaseId&orgId=org-1&page=2"
                               "&per_page=50",
                  kJson),
          R"({"customResourceTemplates":[{"id":"tpl-1","resourceType":"network"}],"page":2,)"
          R"("per_page":50,"totalCount":1})",
          "", Request("GET", kTemplates + "/managed?page=1&per_page=20", kJson)),
      Op<MatchingResourceAttributes>(
          "GetMatchingResourceAttributes",
          [&api](const Context& ctx) { return api.GetMatchingResourceAttributes(ctx); },
          [](auto b) { return b.ResourceType("aws_vpc").CloudProvider("oci").OrgId("org-1"); },
          Request("GET",
                  "/v1/matching-resource-attributes?cloudProvider=oci&orgId=org-1"
                  "&resourceType=aws_vpc",
                  kJson),
          R"({"attributes":[],"resourceType":"aws_vpc"})", "resourceType"),
      Op<ScanResultsResponse>(
          "GetScanResults", [&api](const Context& ctx) { return api.GetScanResults(ctx); },
          [](auto b) {
            // These lists are not joined: two severities give two severities parameters. The
            // parameter names are sorted, but the elements keep the order in which they were
            // given, so tpl-2 stays ahead of tpl-1.
            return b.OrgId("org-1")
                .TemplateIds({"tpl-2", "tpl-1"})
                .ScanTool("wiz")
                .Severities({"HIGH", "CRITICAL"});
          },
          Request("GET",
                  kTemplates + "/scan?orgId=org-1&scanTool=wiz&severities=HIGH&severities=CRITICAL"
                               "&templateIds=tpl-2&templateIds=tpl-1",
                  kJson),
          R"({"scanResults":[]})", "", Request("GET", kTemplates + "/scan", kJson)),
  };
}

// Unlike the first table, this one uses the harness, which opens the file that the chart upload
// sends.
std::vector<OperationCase> TemplateOperationsMore(RecordingHarness& h, APIClient& c) {
  V1CustomResourceTemplateAPI& api = *c.V1CustomResourceTemplateAPI;
  // The length is given because the fourth byte is zero. Built from the literal alone, the string
  // would end after three bytes. Four escaped bytes and the five letters of chart make nine, and
  // the count has to follow if the text changes.
  const std::string chart = std::string("\x1f\x8b\x08\0chart", 9);
  // Two rows are easy to misread. ProbeModule sends an untouched request object, which counts as a
  // body that was set and is written as {}. UpgradeCustomTemplateVersion is a POST without a body:
  // its version and label names go in the query.
  return {
      Op<std::vector<CustomSupportedResourceType>>(
          "GetSupportedCustomResourceTypes",
          [&api](const Context& ctx) { return api.GetSupportedCustomResourceTypes(ctx); },
          [](auto b) { return b.OrgId("org-1").TessaryId("tess-1").ResourceType("network"); },
          Request("GET",
                  "/v1/custom-supported-resource-types?orgId=org-1&resourceType=network"
                  "&tessaryId=tess-1",
                  kJson),
          R"([{"id":"tpl-1","isShared":false,"resourceType":"network"}])", "",
          Request("GET", "/v1/custom-supported-resource-types", kJson)),
      Op<SupportedTfDataTypes>(
          "GetSupportedTfDataTypes",
          [&api](const Context& ctx) { return api.GetSupportedTfDataTypes(ctx); },
          [](auto b) { return b; }, Request("GET", "/v1/supported-tf-datatypes", kJson),
          R"({"Composite":[],"Primitive":[]})", "",
          Request("GET", "/v1/supported-tf-datatypes", kJson)),
      Op<std::vector<TemplateLabelWithRef>>(
          "GetTemplateLabels",
          [&api](const Context& ctx) { return api.GetTemplateLabels(ctx, "base-1"); },
          [](auto b) { return b.OrgId("org-1").TessaryId("tess-1"); },
          Request("GET", kTemplates + "/base-1/labels?orgId=org-1&tessaryId=tess-1", kJson),
          R"([{"name":"prod","templateId":"tpl-1"}])", "",
          Request("GET", kTemplates + "/base-1/labels", kJson)),
      Op<CustomResourceVersionDifferences>(
          "GetVersionComparisson",
          [&api](const Context& ctx) { return api.GetVersionComparisson(ctx, "tpl-1", "tpl-2"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kTemplates + "/tpl-1/tpl-2?orgId=org-1", kJson),
          R"({"newVariables":[],"templateDiff":"-a +b"})", "",
          Request("GET", kTemplates + "/tpl-1/tpl-2", kJson)),
      Op<ModuleProbeResponse>(
          "ProbeModule", [&api](const Context& ctx) { return api.ProbeModule(ctx); },
          [](auto b) { return b.ModuleProbeRequest(ModuleProbeRequest()).OrgId("org-1"); },
          JsonRequest("POST", "/v1/module/probe?orgId=org-1", kJson, "{}"),
          R"({"outputs":{},"variables":{}})", "moduleProbeRequest"),
      Op<CustomResourceTemplate>(
          "SaveCustomHelmChartRepository",
          [&api](const Context& ctx) { return api.SaveCustomHelmChartRepository(ctx); },
          [](auto b) {
            // The organisation and the tenant flag go in the query and the chart details in the
            // JSON body, where the slashes of the repository address stay unescaped.
            return b.CustomHelmChartRepository(HelmRepository())
                .OrgId("org-1")
                .IsTenantLevel(false);
          },
          JsonRequest("POST", "/v1/bring-your-own-helm/repository?isTenantLevel=false&orgId=org-1",
                      kJson,
                      R"({"name":"nginx","repository":"https://charts.example.com/stable"})"),
          kTemplateAnswer, "customHelmChartRepository"),
      Op<CustomResourceTemplate>(
          "SaveCustomHelmChartZip",
          [&api](const Context& ctx) { return api.SaveCustomHelmChartZip(ctx); },
          [&h, chart](auto b) {
            // The file is opened inside the lambda, so each run of it gets an open one; executing
            // a call closes the file it was given, as the last test of this file checks. The chart
            // bytes are captured by copy because they are local to the table function. The part
            // carries the name nginx-1.0.0.tgz without its directory, and the name field comes
            // before the file although it is set after it.
            return b.OrgId("org-1")
                .IsTenantLevel(true)
                .ChartZip(h.OpenFile("charts/nginx-1.0.0.tgz", chart))
                .Name("nginx");
          },
          MultipartRequest(
              "POST", "/v1/bring-your-own-helm/zip?isTenantLevel=true&orgId=org-1", kJson,
              {FieldPart("name", "nginx"), FilePart("chartZip", "nginx-1.0.0.tgz", chart)}),
          kTemplateAnswer, "",
          Request("POST", "/v1/bring-your-own-helm/zip?isTenantLevel=false", kJson, kMultipart)),
      Op<CustomResourceTemplate>(
          "SaveCustomResourceTemplateForResourceType",
          [&api](const Context& ctx) { return api.SaveCustomResourceTemplateForResourceType(ctx); },
          [](auto b) {
            // The probe flags have the opposite values from the CreateNewResourceTemplateVersion
            // row. Between the two rows, each flag is seen once as true and once as false.
            return b.CustomTemplateReq(TemplateRequest())
                .OrgId("org-1")
                .ProbeModuleVariables(false)
                .ProbeModuleOutputs(true);
          },
          JsonRequest("POST",
                      kTemplates + "?orgId=org-1&probeModuleOutputs=true"
                                   "&probeModuleVariables=false",
                      kJson, kTemplateBody),
          kTemplateAnswer, "customTemplateReq"),
      Op<ScanCustomResourceTemplateResponse>(
          "ScanCustomResourceTemplate",
          [&api](const Context& ctx) { return api.ScanCustomResourceTemplate(ctx); },
          [](auto b) { return b.ScanCustomResourceTemplateRequest(TemplateScan()).OrgId("org-1"); },
          JsonRequest("POST", kTemplates + "/scan?orgId=org-1", kJson,
                      R"({"scanTool":"wiz","templateIds":["tpl-1"]})"),
          R"({"results":[]})", "scanCustomResourceTemplateRequest"),
      Op<void>(
          "ShareCustomResourceTemplate",
          [&api](const Context& ctx) { return api.ShareCustomResourceTemplate(ctx, "base-1"); },
          [](auto b) { return b.ShareCustomResourceTemplateRequest(Sharing()).OrgId("org-1"); },
          JsonRequest("POST", kTemplates + "/base-1/share?orgId=org-1", "",
                      R"({"teamList":["team-a","team-b"]})"),
          "", "shareCustomResourceTemplateRequest"),
      Op<void>(
          "UpdateTemplateLabelRef",
          [&api](const Context& ctx) { return api.UpdateTemplateLabelRef(ctx, "base-1", "tpl-2"); },
          [](auto b) { return b.UpdateTemplateLabelsRequest(LabelNames()).OrgId("org-1"); },
          JsonRequest("PUT", kTemplates + "/base-1/tpl-2/labels?orgId=org-1", "",
                      R"({"labelNames":["prod","eu"]})"),
          "", "updateTemplateLabelsRequest"),
      Op<TopologyResource>(
          "UpgradeCustomTemplateVersion",
          [&api](const Context& ctx) { return api.UpgradeCustomTemplateVersion(ctx, "res-1"); },
          [](auto b) { return b.OrgId("org-1").VersionName("1.3.0").LabelName("stable"); },
          Request("POST",
                  kTemplates + "/update/res-1?labelName=stable&orgId=org-1&versionName=1.3.0",
                  kJson),
          R"({"id":"res-1","label":"network","resourceType":"module"})", "",
          Request("POST", kTemplates + "/update/res-1", kJson)),
  };
}

// The prefix differs from the one the snapshot tests give to this same suite. googletest tells
// instantiations of a suite apart by prefix, so the two stay distinct if they are linked into one
// program.
INSTANTIATE_TEST_SUITE_P(DunmorTemplates, OperationTableTest,
                         ::testing::Values(Table("Templates", TemplateOperations),
                                           Table("TemplateTypesProbesAndCharts",
                                                 TemplateOperationsMore)),
                         runtime::testing::TableName);

TEST(DunmorTemplateOperationsTest, DefaultsListsAndUnsetFlagsInTheQuery) {
  Dunmor d;
  V1CustomResourceTemplateAPI& api = *d.client->V1CustomResourceTemplateAPI;
  // Each row starts a new request and expects its whole query, so a parameter that should have
  // been left out fails a row just as a wrong value does.
  ExpectQueries(
      d,
      {
          {"the name check sends its tenant flag",
           [&] {
             // Nothing but the required body is set, so the flag in the query can come only from
             // its default.
             return api.CheckCustomResourceTemplateName(Context())
                 .CustomResourceTemplateNameValidation(NameValidation())
                 .Execute()
                 .Ok();
           },
           "isTenantLevel=false"},
          {"probe flags left out while unset",
           [&] {
             // The expected query is empty. The probe flags and overwriteVersion have no default
             // to fall back on, unlike the tenant flag in the row above.
             return api.CreateNewResourceTemplateVersion(Context(), "base-1")
                 .CustomTemplateReq(TemplateRequest())
                 .Execute()
                 .Ok();
           },
           ""},
          {"a page of its own keeps the page size",
           [&] { return api.GetManagedCustomResourceTemplates(Context()).Page(3).Execute().Ok(); },
           "page=3&per_page=20"},
          {"no fields for an empty list",
           [&] {
             // An empty list counts as no choice of fields: there is no fields parameter at all,
             // not one with an empty value. The paging defaults are not affected.
             return api.GetManagedCustomResourceTemplates(Context()).Fields({}).Execute().Ok();
           },
           "page=1&per_page=20"},
          {"enum texts go unchecked",
           [&] {
             // Neither text is rejected or altered on the way out, so judging such values is left
             // to the server.
             return api.GetScanResults(Context())
                 .ScanTool("trivy")
                 .Severities({"SEVERE"})
                 .Execute()
                 .Ok();
           },
           "scanTool=trivy&severities=SEVERE"},
          {"repeated lists keep duplicates and empty elements",
           [&] {
             // Three elements give three parameters, the last one with nothing after its equals
             // sign. The client neither removes the duplicate nor drops the empty text.
             return api.GetScanResults(Context()).TemplateIds({"a", "a", ""}).Execute().Ok();
           },
           "templateIds=a&templateIds=a&templateIds="},
          {"the chart zip sends its tenant flag",
           [&] { return api.SaveCustomHelmChartZip(Context()).Name("n").Execute().Ok(); },
           "isTenantLevel=false"},
      });
}

TEST(DunmorTemplateOperationsTest, RequiredQueryParametersAreCheckedInOrderAndSentWhenEmpty) {
  Dunmor d;
  V1CustomResourceTemplateAPI& api = *d.client->V1CustomResourceTemplateAPI;
  // With neither parameter set, the table row expects resourceType to be reported. Giving it here
  // lets the check move on to the next one, cloudProvider.
  const auto only_type =
      api.GetMatchingResourceAttributes(Context()).ResourceType("aws_vpc").Execute();
  ASSERT_FALSE(only_type.Ok());
  EXPECT_EQ(only_type.error->What(), "cloudProvider is required and must be specified");
  // No response and no recorded request: the refusal happens before the transport is reached.
  EXPECT_FALSE(only_type.http);
  EXPECT_TRUE(d.h.Transport().Requests().empty());

  // For a query parameter, being set is enough, so two empty texts pass and go out as bare names.
  // An empty path argument is refused instead, as the next test shows.
  ASSERT_TRUE(api.GetMatchingResourceAttributes(Context())
                  .ResourceType("")
                  .CloudProvider("")
                  .Execute()
                  .Ok());
  EXPECT_EQ(d.h.Transport().Requests().back().RawQuery(), "cloudProvider=&resourceType=");
}

TEST(DunmorTemplateOperationsTest, PathArgumentsGoWhereTheirNamesStand) {
  Dunmor d;
  V1CustomResourceTemplateAPI& api = *d.client->V1CustomResourceTemplateAPI;
  // The two arguments differ and each holds a character that needs escaping, so the expected path
  // shows both their order and that they are escaped one by one.
  ASSERT_TRUE(api.GetVersionComparisson(Context(), "old/1", "new 2").Execute().Ok());
  ASSERT_TRUE(api.DeleteTemplateLabelRef(Context(), "b", "t", "l/x").Execute().Ok());
  ASSERT_TRUE(api.UpdateTemplateLabelRef(Context(), "b", "t")
                  .UpdateTemplateLabelsRequest(LabelNames())
                  .Execute()
                  .Ok());
  // Taken after the three calls and read by position, so the indexes below depend on the order of
  // those calls. Using at() makes a missing request fail with an exception instead of reading past
  // the end.
  const auto sent = d.h.Transport().Requests();
  EXPECT_EQ(sent.at(0).url, kBase + kTemplates + "/old%2F1/new%202");
  EXPECT_EQ(sent.at(1).url, kBase + kTemplates + "/b/t/labels/l%2Fx");
  // The path ends at labels. The label names travel in the body, unlike the delete before it,
  // where the label is the last part of the path.
  EXPECT_EQ(sent.at(2).url, kBase + kTemplates + "/b/t/labels");

  // An empty identifier would address another resource: refused, nothing sent.
  const auto empty = api.GetTemplateLabels(Context(), "").Execute();
  ASSERT_FALSE(empty.Ok());
  EXPECT_EQ(empty.error->What(), "baseId is required and must be specified");
  // Still the three requests from above, so the refused call added none.
  EXPECT_EQ(d.h.Transport().Requests().size(), 3u);
}

TEST(DunmorTemplateOperationsTest, AHelmChartFormHoldsWhatWasSet) {
  Dunmor d;
  V1CustomResourceTemplateAPI& api = *d.client->V1CustomResourceTemplateAPI;
  struct Case {
    const char* name;
    // A function and not a ready request, so the request is built inside the loop, just before it
    // is executed.
    std::function<ApiSaveCustomHelmChartZipRequest()> builder;
    std::vector<SentPart> parts;
  };
  // Opened once, outside the cases, so that its state can still be examined after the loop.
  const runtime::File empty_chart = d.h.OpenFile("empty.tgz", "");
  // The two empty inputs are treated differently. A name that was set to an empty text still makes
  // a part, while a chart without bytes makes none and leaves the form with no parts.
  const std::vector<Case> cases = {
      {"a name alone",
       [&] { return api.SaveCustomHelmChartZip(Context()).Name("nginx"); },
       {FieldPart("name", "nginx")}},
      {"an empty name is still sent",
       [&] { return api.SaveCustomHelmChartZip(Context()).Name(""); },
       {FieldPart("name", "")}},
      {"an empty chart adds no part",
       [&] { return api.SaveCustomHelmChartZip(Context()).ChartZip(empty_chart); },
       {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(tc.builder().Execute().Ok());
    const http::HttpRequest sent = d.h.Transport().Requests().back();
    // Checked up to the boundary marker alone, because the value after it is not fixed by the
    // test. The header must be there even for the form that has no parts.
    EXPECT_TRUE(sent.Header("Content-Type").starts_with(kMultipart + "; boundary="));
    // The body is parsed back into its parts instead of being compared as text, so the comparison
    // does not depend on the boundary. If parsing fails, the assertion prints the reason.
    auto parts = runtime::testing::MultipartParts(sent);
    ASSERT_TRUE(parts) << parts.error().What();
    EXPECT_EQ(*parts, tc.parts);
  }
  // The call closes the file it was given even when the file adds nothing to the form, so a caller
  // cannot go on using it. This has to stay after the loop, as the last case is the one that
  // passes the file.
  EXPECT_FALSE(empty_chart->IsOpen());
}

}  // namespace
}  // namespace kelvane::client::dunmor
