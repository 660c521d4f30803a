// The two Brelto operations of the import through the recording transport: one table row per
// operation (its golden request, its bare run and an answer it decodes), every way a call can
// end run over the table, then their query parameters and the list answers of the Tessary
// search.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/brelto/api_tessarys.hpp"
#include "client/brelto/client.hpp"
#include "client/brelto/configuration.hpp"
#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_tessary_config_core.hpp"
#include "client/brelto/testing_account.hpp"
#include "client/runtime/testing_operation_table.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::Headers;
using runtime::testing::OperationCase;
using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::RecordingHarness;
using runtime::testing::Summarise;
using testing::kBase;

// Decodes as a complete Tessary. The tests below show that leaving out uuid or version makes
// decoding fail, so both must stay here for the success rows to pass.
const std::string kTessary = R"({"name":"shop","uuid":"tess-1","version":1})";

TessaryCreate Creation() {
  TessaryConfigCore core;
  core.SetProvider(CloudProvider("aws"));
  TessaryCreate create;
  create.SetName("shop");
  create.SetDescription("Shop & <friends>");
  create.SetCoreConfig(core);
  create.SetIncludeDefaultPolicies(true);
  return create;
}

// The lambdas capture the client by reference, so it must outlive the returned cases; RoadTable
// sees to that. A row ends either with the name of the required parameter its bare run leaves out,
// or with "" and the request the bare run sends.
std::vector<OperationCase> RoadOperations(APIClient& c) {
  const Headers read = testing::ReadHeaders();
  return {
      {"CreateTessarys",
       [&c](const Context& ctx) {
         // The setters run in a different order from the golden query, which is sorted by name:
         // defaultComponents, ignoreCache, orgId. The body keys are sorted too, so coreConfig
         // comes first although SetName is called first.
         return Summarise<Tessary>(c.TessarysAPI->CreateTessarys(ctx)
                                       .TessaryCreate(Creation())
                                       .OrgId("org-1")
                                       .IgnoreCache(true)
                                       .DefaultComponents("none")
                                       .Execute());
       },
       [&c](const Context& ctx) {
         // Without a body this run lacks its required parameter, so the row ends with
         // "tessaryCreate" and gives no second request.
         return Summarise<Tessary>(c.TessarysAPI->CreateTessarys(ctx).Execute());
       },
       {"POST", kBase + "/v1/tessarys?defaultComponents=none&ignoreCache=true&orgId=org-1",
        testing::JsonHeaders(),
        R"({"coreConfig":{"provider":"aws"},"description":"Shop \u0026 \u003cfriends\u003e",)"
        R"("includeDefaultPolicies":true,"name":"shop"})"
        "\n"},
       kTessary,
       "tessaryCreate"},
      {"GetTessarys",
       [&c](const Context& ctx) {
         // MinimalData(false) must show up as minimalData=false: a value set to false is sent, and
         // only an unset one is left out.
         return Summarise<std::vector<Tessary>>(c.TessarysAPI->GetTessarys(ctx)
                                                    .Name("shop")
                                                    .IncludeMetadata(true)
                                                    .MinimalData(false)
                                                    .Label("team-a")
                                                    .OrgId("org-1")
                                                    .Execute());
       },
       [&c](const Context& ctx) {
         // No filter is required here, so the bare run has a golden request of its own, whose URL
         // carries no query.
         return Summarise<std::vector<Tessary>>(c.TessarysAPI->GetTessarys(ctx).Execute());
       },
       {"GET",
        kBase + "/v1/tessarys?includeMetadata=true&label=team-a&minimalData=false&name=shop"
                "&orgId=org-1",
        read},
       "[" + kTessary + R"(,{"archived":true,"name":"old","uuid":"tess-0","version":3}])",
       "",
       {"GET", kBase + "/v1/tessarys", read}},
  };
}

// The Brelto client over the recording transport.
struct Road {
  // Must stay declared before the client: members are initialised in declaration order and the
  // client is built from this harness's configuration.
  RecordingHarness h{NewConfiguration(), kBase};
  std::shared_ptr<APIClient> client = NewAPIClient(h.Config());
};

// The table holds the shared pointer as well as the raw harness pointer and the cases that refer
// to the client. That ownership keeps both alive after this function returns.
runtime::testing::OperationTable RoadTable() {
  auto road = std::make_shared<Road>();
  return {road, &road->h, RoadOperations(*road->client), &ContextServerIndex};
}

// The parameter carries the function RoadTable and not a finished table, so the client is built
// when the function is called and not while the suite is registered.
INSTANTIATE_TEST_SUITE_P(Brelto, OperationTableTest,
                         ::testing::Values(OperationTableParam{"ImportRoad", RoadTable}),
                         runtime::testing::TableName);

// Guards against a row being dropped unnoticed; the number has to change along with the table.
TEST(BreltoRoadOperationsTest, TheTableHoldsEveryOperationOfTheImport) {
  EXPECT_EQ(RoadTable().cases.size(), 2u);
}

// Unlike the other query parameters here, defaultComponents is sent even when unset, with the
// value "all". A set value replaces it and is not checked against the enum on the client side.
TEST(BreltoRoadOperationsTest, CreationQueryAlwaysCarriesTheDefaultComponents) {
  Road road;
  // Each call gives a fresh builder, so a value set in one case can't leak into the next.
  const auto create = [&road] {
    return road.client->TessarysAPI->CreateTessarys(Context()).TessaryCreate(Creation());
  };
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"all when unset", [&] { (void)create().Execute(); }, "defaultComponents=all"},
      {"none when set", [&] { (void)create().DefaultComponents("none").Execute(); },
       "defaultComponents=none"},
      {"a text outside the enum unchanged",
       [&] { (void)create().DefaultComponents("some").Execute(); }, "defaultComponents=some"},
      {"ignoreCache false when set false", [&] { (void)create().IgnoreCache(false).Execute(); },
       "defaultComponents=all&ignoreCache=false"},
  };
  for (const Case& tc : cases) {
    tc.run();
    // The cases share one transport that keeps recording, so the last request is the one this case
    // has just sent.
    EXPECT_EQ(road.h.Transport().Requests().back().RawQuery(), tc.query) << tc.name;
  }
}

TEST(BreltoRoadOperationsTest, ANameWithBlanksAndAmpersandsArrivesIntact) {
  Road road;
  ASSERT_TRUE(
      road.client->TessarysAPI->GetTessarys(Context()).Name("my shop & co=1").Execute().Ok());
  const http::HttpRequest sent = road.h.Transport().Requests().at(0);
  // In a query a blank becomes "+", "&" becomes %26 and "=" becomes %3D. Sent raw, the ampersand
  // would split the name into "my shop " and a second parameter " co" with the value 1.
  EXPECT_EQ(sent.RawQuery(), "name=my+shop+%26+co%3D1");
  const std::vector<std::pair<std::string, std::string>> query = {{"name", "my shop & co=1"}};
  // Parsing the query back must give exactly one pair with the original text.
  EXPECT_EQ(http::ParseQuery(sent.RawQuery()), query);
}

TEST(BreltoRoadOperationsTest, TessarySearchAnswers) {
  Road road;
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // "" for none
    size_t found;
  };
  // An empty list and a JSON null both count as success with nothing found, while a 404 is an
  // error. One element without its uuid fails the whole list, even though the status is 200.
  const std::vector<Case> cases = {
      {"none of that name", 404, R"({"detail":"no tessary"})", "404 Not Found", 0},
      {"an empty list", 200, "[]", "", 0},
      {"null", 200, "null", "", 0},
      {"two in the order sent", 200, "[" + kTessary + "," + kTessary + "]", "", 2},
      {"an element without its uuid", 200, R"([{"name":"shop","version":1}])",
       "no value given for required property uuid", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    road.h.Transport().Answer(tc.status, tc.body, {{"Content-Type", "application/json"}});
    const auto answer = road.client->TessarysAPI->GetTessarys(Context()).Name("shop").Execute();
    // The response is there after a failure too, so a caller can still read the status and the
    // exact body when decoding went wrong.
    ASSERT_TRUE(answer.http);
    EXPECT_EQ(answer.http->status_code, tc.status);
    EXPECT_EQ(answer.http->body, tc.body);
    EXPECT_EQ(answer.error ? answer.error->What() : "", tc.error);
    if (answer.error) {
      // The typed error must be present before its body is read on the next line.
      ASSERT_NE(answer.error->As<runtime::GenericOpenAPIError>(), nullptr);
      EXPECT_EQ(answer.error->As<runtime::GenericOpenAPIError>()->Body(), tc.body);
    }
    // A failed call may carry no result; it is counted as an empty list, which is why the error
    // cases expect 0.
    const std::vector<Tessary> found = answer.result.value_or(std::vector<Tessary>{});
    ASSERT_EQ(found.size(), tc.found);
    for (const Tessary& tessary : found) EXPECT_EQ(tessary.GetUuid(), "tess-1");
  }
}

// A 201 is a success status, so the body gets decoded, and the absent version then turns the call
// into an error that names the property.
TEST(BreltoRoadOperationsTest, ACreatedTessaryWithoutItsVersionIsAnError) {
  Road road;
  const std::string answer = R"({"name":"shop","uuid":"tess-1"})";
  road.h.Transport().Answer(201, answer, {{"Content-Type", "application/json"}});
  runtime::testing::ExpectDecodingFailure(
      Summarise<Tessary>(
          road.client->TessarysAPI->CreateTessarys(Context()).TessaryCreate(Creation()).Execute()),
      answer, "no value given for required property version");
}

}  // namespace
}  // namespace kelvane::client::brelto
