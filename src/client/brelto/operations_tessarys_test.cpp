// The Tessary operations of the Brelto client through the recording transport: one table per
// group of operations (golden request, bare run, an answer each decodes) run through every way a
// call can end, then what is particular to some of them: required query values, path segments
// escaped one by one, defaults of the paged lists, list values joined by commas, HEAD, raw text
// results and list answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/brelto/api_tessarys.hpp"
#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_target_compute.hpp"
#include "client/brelto/testing_account.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::ExpectDecodingFailure;
using runtime::testing::OperationCase;
using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::RecordingHarness;
using runtime::testing::Summarise;
using testing::Account;
using testing::AccountTable;
using testing::JsonHeaders;
using testing::kBase;
using testing::PlainHeaders;
using testing::ReadHeaders;
using testing::WriteHeaders;

const std::string kTessary = R"({"name":"shop","uuid":"tess-1","version":2})";
// A list of one, for the operations that answer with several Tessarys; built from the text above,
// so it must stay below it.
const std::string kTessaries = "[" + kTessary + "]";
// The URL of a single Tessary. Rows append a sub-path or a query to it, so it must not end in a
// slash.
const std::string kOne = kBase + "/v1/tessarys/tess-1";

TessaryCreate Creation() {
  TessaryCreate create;
  create.SetName("shop");
  create.SetLabels({"a&b"});
  return create;
}

// The harness parameter is unused but keeps the signature that AccountTable is given for both
// groups. The lambdas hold the client by reference, so it must outlive the rows. As a rule for new
// rows: a required query value or body is named in the last field, and otherwise that field is ""
// and the request of the bare run follows.
std::vector<OperationCase> FirstGroup(RecordingHarness&, APIClient& c) {
  return {
      {"ArchiveTessary",
       [&c](const Context& ctx) {
         return Summarise<Tessary>(
             c.TessarysAPI->ArchiveTessary(ctx, "tess-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         // The id is a path argument and can't be left out, so the bare run drops only orgId, and
         // the URL then ends without a question mark.
         return Summarise<Tessary>(c.TessarysAPI->ArchiveTessary(ctx, "tess-1").Execute());
       },
       {"PUT", kOne + "/archive?orgId=org-1", ReadHeaders()},
       kTessary,
       "",
       {"PUT", kOne + "/archive", ReadHeaders()}},
      {"ArchiveTessarysByName",
       [&c](const Context& ctx) {
         // The name travels in the query and not in the path, and the answer is a list, where
         // ArchiveTessary takes an id and answers with one Tessary.
         return Summarise<std::vector<Tessary>>(
             c.TessarysAPI->ArchiveTessarysByName(ctx).Name("shop").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         // Leaves out the name, which is required although it is a query value; the row therefore
         // ends with "name".
         return Summarise<std::vector<Tessary>>(
             c.TessarysAPI->ArchiveTessarysByName(ctx).Execute());
       },
       {"POST", kBase + "/v1/tessarys/archive?name=shop&orgId=org-1", ReadHeaders()},
       kTessaries,
       "name"},
      {"CreateTessaryVersion",
       [&c](const Context& ctx) {
         // The path segment here is the name "shop" and not a uuid. IgnoreCache(false) has to
         // appear as ignoreCache=false because it was set, and no defaultComponents is added to
         // this query.
         return Summarise<Tessary>(c.TessarysAPI->CreateTessaryVersion(ctx, "shop")
                                       .TessaryCreate(Creation())
                                       .OrgId("org-1")
                                       .IgnoreCache(false)
                                       .Execute());
       },
       [&c](const Context& ctx) {
         // The name in the path is given, so the body is the one required parameter left out.
         return Summarise<Tessary>(c.TessarysAPI->CreateTessaryVersion(ctx, "shop").Execute());
       },
       {"POST", kBase + "/v1/tessarys/shop/version?ignoreCache=false&orgId=org-1", JsonHeaders(),
        "{\"labels\":[\"a\\u0026b\"],\"name\":\"shop\"}\n"},
       kTessary,
       "tessaryCreate"},
      {"DeleteTessary",
       [&c](const Context& ctx) {
         // Nothing is decoded from the answer, so the row expects PlainHeaders where the decoding
         // reads expect ReadHeaders, and its answer is empty.
         return Summarise<void>(
             c.TessarysAPI->DeleteTessary(ctx, "tess-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.TessarysAPI->DeleteTessary(ctx, "tess-1").Execute());
       },
       {"DELETE", kOne + "?orgId=org-1", PlainHeaders()},
       "",
       "",
       {"DELETE", kOne, PlainHeaders()}},
      {"DeleteTessaryProject",
       [&c](const Context& ctx) {
         // Both ids are plain strings, so swapping them would still compile; the golden URL pins
         // the order, with the Tessary first and the project after /projects/.
         return Summarise<void>(
             c.TessarysAPI->DeleteTessaryProject(ctx, "tess-1", "proj-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(
             c.TessarysAPI->DeleteTessaryProject(ctx, "tess-1", "proj-1").Execute());
       },
       {"DELETE", kOne + "/projects/proj-1?orgId=org-1", PlainHeaders()},
       "",
       "",
       {"DELETE", kOne + "/projects/proj-1", PlainHeaders()}},
      {"GetTessary",
       [&c](const Context& ctx) {
         return Summarise<Tessary>(
             c.TessarysAPI->GetTessary(ctx, "tess-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<Tessary>(c.TessarysAPI->GetTessary(ctx, "tess-1").Execute());
       },
       {"GET", kOne + "?orgId=org-1", ReadHeaders()},
       kTessary,
       "",
       {"GET", kOne, ReadHeaders()}},
      {"GetTessaryPolicies",
       [&c](const Context& ctx) {
         // The answer is a JSON array of plain texts, decoded into strings and not into models.
         return Summarise<std::vector<std::string>>(
             c.TessarysAPI->GetTessaryPolicies(ctx, "tess-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<std::vector<std::string>>(
             c.TessarysAPI->GetTessaryPolicies(ctx, "tess-1").Execute());
       },
       {"GET", kOne + "/policies?orgId=org-1", ReadHeaders()},
       R"(["pol-1","pol-2"])",
       "",
       {"GET", kOne + "/policies", ReadHeaders()}},
      {"GetTessaryProjects",
       [&c](const Context& ctx) {
         // Same path as ShareTessaryWithProject in the second group; only the method, GET here and
         // POST there, tells the two requests apart.
         return Summarise<std::vector<std::string>>(
             c.TessarysAPI->GetTessaryProjects(ctx, "tess-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<std::vector<std::string>>(
             c.TessarysAPI->GetTessaryProjects(ctx, "tess-1").Execute());
       },
       {"GET", kOne + "/projects?orgId=org-1", ReadHeaders()},
       R"(["proj-1"])",
       "",
       {"GET", kOne + "/projects", ReadHeaders()}},
      {"CheckTessaryName",
       [&c](const Context& ctx) {
         // Built inside the lambda, so the run owns its body and nothing has to be captured
         // besides the client.
         CheckTessaryNameRequest check;
         check.SetName("shop");
         // The golden body ends in a line feed, as the other JSON bodies in these tables do; the
         // comparison covers it.
         return Summarise<CheckTessaryName200Response>(c.TessarysAPI->CheckTessaryName(ctx)
                                                           .CheckTessaryNameRequest(check)
                                                           .OrgId("org-1")
                                                           .Execute());
       },
       [&c](const Context& ctx) {
         // The parameter named in the row starts with a lower-case letter,
         // "checkTessaryNameRequest", while the setter of the same name starts with a capital.
         return Summarise<CheckTessaryName200Response>(
             c.TessarysAPI->CheckTessaryName(ctx).Execute());
       },
       {"POST", kBase + "/v1/tessarys/check-name?orgId=org-1", JsonHeaders(),
        "{\"name\":\"shop\"}\n"},
       R"({"available":true})",
       "checkTessaryNameRequest"},
      {"DeleteTessarys",
       [&c](const Context& ctx) {
         // A request object with nothing set is still a set body and is sent as "{}", which
         // differs from the "null" of the bare run.
         return Summarise<void>(c.TessarysAPI->DeleteTessarys(ctx)
                                    .OrgId("org-1")
                                    .DeleteTessaryRequest(DeleteTessaryRequest())
                                    .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.TessarysAPI->DeleteTessarys(ctx).Execute());
       },
       {"DELETE", kBase + "/v1/tessarys?orgId=org-1", WriteHeaders(), "{}\n"},
       "",
       "",
       // The one optional body: sent as null while unset.
       {"DELETE", kBase + "/v1/tessarys", WriteHeaders(), "null\n"}},
      {"GetTessarysEnumMetadata",
       [&c](const Context& ctx) {
         // This operation takes no parameters, so the full and the bare run are the same call and
         // the row gives the same golden request twice.
         return Summarise<TessaryMetadata>(c.TessarysAPI->GetTessarysEnumMetadata(ctx).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<TessaryMetadata>(c.TessarysAPI->GetTessarysEnumMetadata(ctx).Execute());
       },
       {"GET", kBase + "/v1/tessarys/metadata", ReadHeaders()},
       R"({"targetCompute":[{"cloudProvider":"aws","id":"aws-ecs","supported":true}]})",
       "",
       {"GET", kBase + "/v1/tessarys/metadata", ReadHeaders()}},
      {"GetTessaryVersionFilterOptions",
       [&c](const Context& ctx) {
         // An empty object is enough as the answer: decoding this model asks for no property.
         return Summarise<TessaryVersionsFilterOptions>(
             c.TessarysAPI->GetTessaryVersionFilterOptions(ctx).OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<TessaryVersionsFilterOptions>(
             c.TessarysAPI->GetTessaryVersionFilterOptions(ctx).Execute());
       },
       {"GET", kBase + "/v1/tessarys/versions/filters?orgId=org-1", ReadHeaders()},
       "{}",
       "",
       {"GET", kBase + "/v1/tessarys/versions/filters", ReadHeaders()}},
  };
}

// Built like the first group, with the same rule for the last fields. It adds the HEAD call, the
// paged lists and the rows whose body is created ahead of the table.
std::vector<OperationCase> SecondGroup(RecordingHarness&, APIClient& c) {
  // A local of this function, while the rows run after it has returned. The lambda that uses it
  // must therefore capture it by value; a reference would dangle.
  ShareTessaryWithProjectRequest share;
  share.SetProjectIds({"proj-1", "proj-2"});
  return {
      {"GetProjectTessarys",
       [&c](const Context& ctx) {
         // Starts from the project: the path is under /v1/projects and the answer holds texts, not
         // whole Tessarys.
         return Summarise<std::vector<std::string>>(
             c.TessarysAPI->GetProjectTessarys(ctx, "proj-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<std::vector<std::string>>(
             c.TessarysAPI->GetProjectTessarys(ctx, "proj-1").Execute());
       },
       {"GET", kBase + "/v1/projects/proj-1/tessarys?orgId=org-1", ReadHeaders()},
       R"(["tess-1","tess-2"])",
       "",
       {"GET", kBase + "/v1/projects/proj-1/tessarys", ReadHeaders()}},
      {"HeadTessary",
       [&c](const Context& ctx) {
         // Uses the same path as the Tessary list, but with HEAD, a required name and no answer to
         // decode.
         return Summarise<void>(
             c.TessarysAPI->HeadTessary(ctx).Name("shop").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.TessarysAPI->HeadTessary(ctx).Execute());
       },
       {"HEAD", kBase + "/v1/tessarys?name=shop&orgId=org-1", PlainHeaders()},
       "",
       "name"},
      {"ImportTessary",
       [&c](const Context& ctx) {
         // The golden query has orgId before state although State is set first: parameters are
         // ordered by name, not by call. The path has the singular "tessary", unlike the other
         // paths in this table.
         return Summarise<void>(
             c.TessarysAPI->ImportTessary(ctx).State("st-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         // Without its state the call can't be made, so the row names "state" and has no request
         // for the bare run.
         return Summarise<void>(c.TessarysAPI->ImportTessary(ctx).Execute());
       },
       {"GET", kBase + "/v1/tessary/import?orgId=org-1&state=st-1", PlainHeaders()},
       "",
       "state"},
      {"MarkTemplateTessary",
       [&c](const Context& ctx) {
         // The id in the path is the only input, so both runs and both golden requests are equal,
         // and the request has no body even though it is a POST.
         return Summarise<void>(c.TessarysAPI->MarkTemplateTessary(ctx, "tess-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.TessarysAPI->MarkTemplateTessary(ctx, "tess-1").Execute());
       },
       {"POST", kBase + "/v1/template-tessarys/tess-1", PlainHeaders()},
       "",
       "",
       {"POST", kBase + "/v1/template-tessarys/tess-1", PlainHeaders()}},
      {"ShareTessaryWithProject",
       [&c, share](const Context& ctx) {
         // The list in the body is a JSON array, in contrast to cloudProvider below, whose list is
         // joined into one query value.
         return Summarise<void>(c.TessarysAPI->ShareTessaryWithProject(ctx, "tess-1")
                                    .ShareTessaryWithProjectRequest(share)
                                    .OrgId("org-1")
                                    .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.TessarysAPI->ShareTessaryWithProject(ctx, "tess-1").Execute());
       },
       {"POST", kOne + "/projects?orgId=org-1", WriteHeaders(),
        "{\"projectIds\":[\"proj-1\",\"proj-2\"]}\n"},
       "",
       "shareTessaryWithProjectRequest"},
      {"UnarchiveTessary",
       [&c](const Context& ctx) {
         // The counterpart of ArchiveTessary: same method, headers and answer, with only the last
         // path segment different.
         return Summarise<Tessary>(
             c.TessarysAPI->UnarchiveTessary(ctx, "tess-1").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<Tessary>(c.TessarysAPI->UnarchiveTessary(ctx, "tess-1").Execute());
       },
       {"PUT", kOne + "/unarchive?orgId=org-1", ReadHeaders()},
       kTessary,
       "",
       {"PUT", kOne + "/unarchive", ReadHeaders()}},
      {"UnarchiveTessarysByName",
       [&c](const Context& ctx) {
         // Like ArchiveTessarysByName, this needs its name in the query and answers with a list.
         return Summarise<std::vector<Tessary>>(
             c.TessarysAPI->UnarchiveTessarysByName(ctx).Name("shop").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<std::vector<Tessary>>(
             c.TessarysAPI->UnarchiveTessarysByName(ctx).Execute());
       },
       {"POST", kBase + "/v1/tessarys/unarchive?name=shop&orgId=org-1", ReadHeaders()},
       kTessaries,
       "name"},
      {"UnmarkTemplateTessary",
       [&c](const Context& ctx) {
         // Shares its URL with MarkTemplateTessary; DELETE in place of POST is the whole
         // difference, so the golden method matters here.
         return Summarise<void>(c.TessarysAPI->UnmarkTemplateTessary(ctx, "tess-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.TessarysAPI->UnmarkTemplateTessary(ctx, "tess-1").Execute());
       },
       {"DELETE", kBase + "/v1/template-tessarys/tess-1", PlainHeaders()},
       "",
       "",
       {"DELETE", kBase + "/v1/template-tessarys/tess-1", PlainHeaders()}},
      {"UpdateTessaryLabels",
       [&c](const Context& ctx) {
         // The body is a bare JSON array and not an object, with the angle brackets of "<b>"
         // escaped in it. The order of the labels is kept.
         return Summarise<Tessary>(c.TessarysAPI->UpdateTessaryLabels(ctx, "tess-1")
                                       .RequestBody({"team-a", "<b>"})
                                       .OrgId("org-1")
                                       .Execute());
       },
       [&c](const Context& ctx) {
         // Leaving the labels unset fails the required check; an empty list that was set passes
         // it, as the path test below shows.
         return Summarise<Tessary>(c.TessarysAPI->UpdateTessaryLabels(ctx, "tess-1").Execute());
       },
       {"PUT", kOne + "/labels?orgId=org-1", JsonHeaders(), "[\"team-a\",\"\\u003cb\\u003e\"]\n"},
       kTessary,
       "requestBody"},
      {"GetPaginatedTessaryVersions",
       [&c](const Context& ctx) {
         // The two providers become one value, "aws,gcp", whose comma is escaped as %2C. The
         // numbers of the answer fit together: with limit 25, offset 50 is the start of the third
         // page, and a total of 51 leaves exactly the one Tessary listed.
         return Summarise<PaginatedTessaryResponse>(c.TessarysAPI->GetPaginatedTessaryVersions(ctx)
                                                        .Name("shop")
                                                        .AllVersions(true)
                                                        .Archived(false)
                                                        .CloudProvider({"aws", "gcp"})
                                                        .Limit(25)
                                                        .Offset(50)
                                                        .Label("team-a")
                                                        .OrgId("org-1")
                                                        .Execute());
       },
       [&c](const Context& ctx) {
         // Nothing is set, yet limit=10 and offset=0 are sent. These two have defaults, while the
         // other filters are left out until set.
         return Summarise<PaginatedTessaryResponse>(
             c.TessarysAPI->GetPaginatedTessaryVersions(ctx).Execute());
       },
       {"GET",
        kBase + "/v1/tessarys/versions?allVersions=true&archived=false&cloudProvider=aws%2Cgcp"
                "&label=team-a&limit=25&name=shop&offset=50&orgId=org-1",
        ReadHeaders()},
       R"({"limit":25,"offset":50,"tessarys":[)" + kTessary + R"(],"total":51})",
       "",
       {"GET", kBase + "/v1/tessarys/versions?limit=10&offset=0", ReadHeaders()}},
      {"GetTemplateTessarys",
       [&c](const Context& ctx) {
         // Offset(0) equals the default, so only the limit of 5 and the name set this request
         // apart from the bare one.
         return Summarise<PaginatedTemplateTessaryResponse>(
             c.TessarysAPI->GetTemplateTessarys(ctx).Limit(5).Offset(0).Name("base").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<PaginatedTemplateTessaryResponse>(
             c.TessarysAPI->GetTemplateTessarys(ctx).Execute());
       },
       {"GET", kBase + "/v1/template-tessarys?limit=5&name=base&offset=0", ReadHeaders()},
       R"({"limit":5,"offset":0,"tessarys":[{"cloudProvider":"civo","name":"base",)"
       R"("owner":"ada","tessaryId":"tess-9"}],"total":1})",
       "",
       {"GET", kBase + "/v1/template-tessarys?limit=10&offset=0", ReadHeaders()}},
      {"UpdateTessary",
       [&c](const Context& ctx) {
         // Only the description is set, and the golden body holds just that property: unset ones
         // are left out and not sent as null.
         TessaryUpdate update;
         update.SetDescription("new");
         return Summarise<Tessary>(c.TessarysAPI->UpdateTessary(ctx, "tess-1")
                                       .TessaryUpdate(update)
                                       .OrgId("org-1")
                                       .Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<Tessary>(c.TessarysAPI->UpdateTessary(ctx, "tess-1").Execute());
       },
       {"PUT", kOne + "?orgId=org-1", JsonHeaders(), "{\"description\":\"new\"}\n"},
       kTessary,
       "tessaryUpdate"},
      {"UploadTessary",
       [&c](const Context& ctx) {
         // The setter on the builder has the same name as the model it takes, so the body is
         // prepared under a name of its own first.
         TessaryUpload upload;
         upload.SetName("shop");
         return Summarise<Tessary>(
             c.TessarysAPI->UploadTessary(ctx).TessaryUpload(upload).OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<Tessary>(c.TessarysAPI->UploadTessary(ctx).Execute());
       },
       {"POST", kBase + "/v1/tessarys/upload?orgId=org-1", JsonHeaders(), "{\"name\":\"shop\"}\n"},
       kTessary,
       "tessaryUpload"},
      {"UploadTessaryVersion",
       [&c](const Context& ctx) {
         // Here the Tessary is named twice, once in the path and once in the body; the two are
         // independent inputs that happen to be equal in this row.
         TessaryUpload upload;
         upload.SetName("shop");
         return Summarise<Tessary>(c.TessarysAPI->UploadTessaryVersion(ctx, "shop")
                                       .TessaryUpload(upload)
                                       .OrgId("org-1")
                                       .Execute());
       },
       [&c](const Context& ctx) {
         // The name in the path doesn't stand in for the body, which is still required.
         return Summarise<Tessary>(c.TessarysAPI->UploadTessaryVersion(ctx, "shop").Execute());
       },
       {"POST", kBase + "/v1/tessarys/shop/version/upload?orgId=org-1", JsonHeaders(),
        "{\"name\":\"shop\"}\n"},
       kTessary,
       "tessaryUpload"},
  };
}

// Each parameter wraps its group in a lambda, so every table is built with its own account when
// the lambda is called. A new group needs a line here, or its rows never run.
INSTANTIATE_TEST_SUITE_P(
    BreltoTessarys, OperationTableTest,
    ::testing::Values(OperationTableParam{"FirstGroup", [] { return AccountTable(FirstGroup); }},
                      OperationTableParam{"SecondGroup", [] { return AccountTable(SecondGroup); }}),
    runtime::testing::TableName);

// The inputs contain blanks and slashes, which would change the route if they went into the URL as
// they are.
TEST(BreltoTessaryOperationsTest, PathParametersAreEscapedOneSegmentEach) {
  Account a;
  TessarysAPI& api = *a.client->TessarysAPI;
  (void)api.DeleteTessaryProject(Context(), "tess 1", "team/proj").Execute();
  (void)api.UpdateTessaryLabels(Context(), "a/b c").RequestBody({}).Execute();
  (void)api.CreateTessaryVersion(Context(), "my/shop").TessaryCreate(Creation()).Execute();
  const auto sent = a.h.Transport().Requests();
  // Stops the test before the indexing below if a call sent nothing.
  ASSERT_EQ(sent.size(), 3u);
  // In a path a blank becomes %20, not the "+" used in a query. The slash of "team/proj" becomes
  // %2F, so the project stays one segment and the server doesn't see /projects/team/proj.
  EXPECT_EQ(sent[0].url, kBase + "/v1/tessarys/tess%201/projects/team%2Fproj");
  EXPECT_EQ(sent[1].url, kBase + "/v1/tessarys/a%2Fb%20c/labels");
  EXPECT_EQ(sent[1].body, "[]\n");  // a set empty list passes the required check
  // Names given as path arguments are escaped the same way as ids.
  EXPECT_EQ(sent[2].url, kBase + "/v1/tessarys/my%2Fshop/version");
}

// The raw body whatever its type: a JSON string keeps its quotes, an empty body gives "".
TEST(BreltoTessaryOperationsTest, TextResultsKeepTheBodyExactly) {
  Account a;
  TessarysAPI& api = *a.client->TessarysAPI;
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
  };
  // The JSON string is the telling case: decoding it would give v3 without quotes, while the
  // expected result keeps all four characters.
  const std::vector<Case> cases = {
      {"a JSON string", "\"v3\"", "application/json"},
      {"plain text with a line feed", "previous\nversion", "text/plain"},
      {"nothing", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Queued twice because each case makes two calls, and each call uses up one answer.
    a.h.Transport().Answer(200, tc.body, {{"Content-Type", tc.content_type}});
    a.h.Transport().Answer(200, tc.body, {{"Content-Type", tc.content_type}});
    // One call sets orgId and the other doesn't, so the URLs checked after the loop cover both
    // forms.
    const auto latest = api.GetLatestTessaryVersion(Context(), "tess-1").OrgId("org-1").Execute();
    const auto previous = api.GetPreviousTessary(Context(), "tess-1").Execute();
    // Goes through pointers so that both answers get the same checks without being copied.
    for (const auto* answer : {&latest, &previous}) {
      ASSERT_TRUE(answer->Ok()) << answer->error->What();
      EXPECT_EQ(answer->result.value_or(""), tc.body);
    }
  }
  // Three cases with two calls each leave six requests. The first two stand for the URLs, and the
  // loop below checks the method and headers of all six.
  const auto sent = a.h.Transport().Requests();
  EXPECT_EQ(sent[0].url, kOne + "/latest?orgId=org-1");
  EXPECT_EQ(sent[1].url, kOne + "/previous");
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers, ReadHeaders());
  }
  // Queued only now, after the six successful calls have used up theirs, so that it reaches the
  // next call.
  a.h.Transport().Answer(404, "missing");
  const auto failed = api.GetPreviousTessary(Context(), "tess-1").Execute();
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.error->What(), "404 Not Found");
  // A text result could easily take in the error body "missing"; on a failed status the result has
  // to stay unset.
  EXPECT_FALSE(failed.result);
}

// A HEAD answer has no body to decode, so a 200 means the name exists and a 404 arrives as an
// ordinary error.
TEST(BreltoTessaryOperationsTest, HeadTellsByTheStatusAlone) {
  Account a;
  // Both answers are queued up front and handed out in order: the 200 goes to the first call and
  // the 404 to the second.
  a.h.Transport().Answer(200);
  a.h.Transport().Answer(404);
  const auto found = a.client->TessarysAPI->HeadTessary(Context()).Name("shop").Execute();
  EXPECT_TRUE(found.Ok());
  const auto missing = a.client->TessarysAPI->HeadTessary(Context()).Name("shop").Execute();
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.error->What(), "404 Not Found");
  ASSERT_NE(missing.error->As<runtime::GenericOpenAPIError>(), nullptr);
  // The error has the usual type even without a body, and reports the body as an empty text.
  EXPECT_EQ(missing.error->As<runtime::GenericOpenAPIError>()->Body(), "");
  EXPECT_EQ(a.h.Transport().Requests().at(1).RawQuery(), "name=shop");
}

// Covers lists of texts first and then a list of models. In both, one bad element fails the whole
// answer and no shortened list is returned.
TEST(BreltoTessaryOperationsTest, ListAnswers) {
  Account a;
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // "" for none
    size_t found;
  };
  // The texts are deliberately not in alphabetical order, so a result that had been sorted would
  // be noticed.
  const std::vector<Case> cases = {
      {"two texts in order", R"(["b","a"])", "", 2},
      {"an element that is not a text", R"(["a",1])",
       "json: cannot unmarshal number 1 into value of type string", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    a.h.Transport().Answer(200, tc.body, {{"Content-Type", "application/json"}});
    const auto answer = a.client->TessarysAPI->GetProjectTessarys(Context(), "proj-1").Execute();
    EXPECT_EQ(answer.error ? answer.error->What() : "", tc.error);
    // The result is dereferenced only in the case that expects no error; after a decoding failure
    // there may be none to read.
    if (tc.error.empty()) {
      EXPECT_EQ(*answer.result, (std::vector<std::string>{"b", "a"}));
    }
  }
  // Has a name and a version but no uuid, so the error must name exactly that property.
  const std::string without_uuid = R"([{"name":"shop","version":1}])";
  a.h.Transport().Answer(200, without_uuid, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<std::vector<Tessary>>(
          a.client->TessarysAPI->UnarchiveTessarysByName(Context()).Name("shop").Execute()),
      without_uuid, "no value given for required property uuid");
}

// Three rules meet here: limit and offset are sent even when unset, a value set to zero or false
// is still sent, and a list becomes one query value.
TEST(BreltoTessaryOperationsTest, PagedListsSendTheirDefaultsAndJoinLists) {
  Account a;
  TessarysAPI& api = *a.client->TessarysAPI;
  (void)api.GetPaginatedTessaryVersions(Context()).Offset(0).CloudProvider({}).Execute();
  (void)api.GetPaginatedTessaryVersions(Context())
      .CloudProvider({"aws", "gcp"})
      .AllVersions(false)
      .Execute();
  (void)api.GetTemplateTessarys(Context()).Limit(0).Execute();
  (void)api.UploadTessaryVersion(Context(), "a/b").TessaryUpload(TessaryUpload()).Execute();
  const auto sent = a.h.Transport().Requests();
  ASSERT_EQ(sent.size(), 4u);
  // The empty provider list adds no cloudProvider parameter at all, not even an empty one. The
  // explicit Offset(0) looks the same as the default.
  EXPECT_EQ(sent[0].RawQuery(), "limit=10&offset=0");
  // AllVersions(false) was set, so it is sent; limit and offset fall back to their defaults.
  EXPECT_EQ(sent[1].RawQuery(), "allVersions=false&cloudProvider=aws%2Cgcp&limit=10&offset=0");
  // Limit(0) replaces the default of 10. A check for zero in place of a check for unset would
  // wrongly send limit=10 here.
  EXPECT_EQ(sent[2].RawQuery(), "limit=0&offset=0");
  // The slash is escaped inside the segment, so the fixed part /version/upload keeps its place in
  // the path.
  EXPECT_EQ(sent[3].url, kBase + "/v1/tessarys/a%2Fb/version/upload");
}

// Checks nested models: a fault in one entry of a page or of the metadata fails the whole answer,
// while a null entry fails only where the entry has required properties.
TEST(BreltoTessaryOperationsTest, PagesAndMetadataFailOrPassAsAWhole) {
  Account a;
  TessarysAPI& api = *a.client->TessarysAPI;
  // Left open on purpose: each case adds its entry and the closing "]}".
  const std::string page = R"({"limit":1,"offset":0,"total":1,"tessarys":[)";
  const std::string without_owner =
      page + R"({"tessaryId":"t","name":"n","cloudProvider":"aws"}]})";
  a.h.Transport().Answer(200, without_owner, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<PaginatedTemplateTessaryResponse>(api.GetTemplateTessarys(Context()).Execute()),
      without_owner, "no value given for required property owner");
  // A null entry is decoded like an object with nothing in it, so the error names tessaryId as the
  // property without a value.
  const std::string null_element = page + "null]}";
  a.h.Transport().Answer(200, null_element, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<PaginatedTemplateTessaryResponse>(api.GetTemplateTessarys(Context()).Execute()),
      null_element, "no value given for required property tessaryId");
  // A null target-compute entry is an entry with nothing set.
  a.h.Transport().Answer(200, R"({"targetCompute":[null]})",
                         {{"Content-Type", "application/json"}});
  // Contrast with the page above: these entries have no required property, so null is accepted.
  const auto metadata = api.GetTessarysEnumMetadata(Context()).Execute();
  ASSERT_TRUE(metadata.Ok()) << metadata.error->What();
  // Encoding the result again shows what the null became: an empty object, neither null nor a
  // dropped entry.
  EXPECT_EQ(*metadata.result->MarshalJSON(), R"({"targetCompute":[{}]})");
  // The text "aws" is accepted as a cloud provider in the table rows but not as the id of a target
  // compute, where "aws-ecs" is. This pins that the id is checked against its own enum while
  // decoding.
  const std::string wrong_compute = R"({"targetCompute":[{"id":"aws"}]})";
  a.h.Transport().Answer(200, wrong_compute, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<TessaryMetadata>(api.GetTessarysEnumMetadata(Context()).Execute()), wrong_compute,
      "aws is not a valid TargetCompute");
}

// A builder is a value: a setter called on a copy leaves the original as it was, and each
// Execute sends a request of its own.
TEST(BreltoTessaryOperationsTest, BuildersAreValues) {
  Account a;
  // Declared const, so this compiles only as long as the setters and Execute leave the builder
  // they are called on untouched.
  const auto base = a.client->TessarysAPI->ImportTessary(Context()).State("st-1");
  const auto with_org = base.OrgId("org-1");
  (void)base.Execute();
  (void)with_org.Execute();
  (void)base.Execute();
  // The order of the calls matters: base runs once before and once after the copy with the
  // organisation.
  const auto sent = a.h.Transport().Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].RawQuery(), "state=st-1");
  EXPECT_EQ(sent[1].RawQuery(), "orgId=org-1&state=st-1");
  // If OrgId had changed shared state, orgId=org-1 would show up in this query as well.
  EXPECT_EQ(sent[2].RawQuery(), "state=st-1");
}

}  // namespace
}  // namespace kelvane::client::brelto
