// The Dunmor operations on the IaC blocks of a topology beyond their first upload: listing,
// reading, replacing and deleting data sources, locals, moved blocks and outputs (one table),
// and providers, terraform blocks, variables and their values per environment profile
// (another), then the HCL file parts and identifiers that these operations take.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/dunmor/api_v1_tf_blocks.hpp"
#include "client/dunmor/testing_operations.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::SentPart;
using runtime::testing::Summarise;
using namespace testing;

// Runs calls on these blocks through shared table tests, then probes edge cases in single tests.
// Two builder functions list the cases; Read, Delete and Upload turn an operation name, a function
// that starts the request and a path into an OperationCase with the request expected when the
// options are set and when they are not. TableOf wraps each builder function for the parameterised
// suite. The single tests each make a new Dunmor, queue an answer where they need a particular
// one, and inspect what was sent. Paths are appended to kTopology, which therefore ends in a
// slash.
const std::string kTopology = kBase + "/v1/topologies/topo-1/tf-blocks/";

// The label is pasted in without JSON escaping, so it must contain no quotes or backslashes.
// Block("local.a") gives {"id":"blk-1","identifier":"local.a","label":"local.a"}, which serves
// both as a whole answer and as an element of a list answer.
std::string Block(const std::string& label) {
  return R"({"id":"blk-1","identifier":")" + label + R"(","label":")" + label + R"("})";
}

// A read of one block or of a kind's list: R is its result type, `make` its builder.
template <typename R, typename Make>
OperationCase Read(std::string op, Make make, const std::string& path, std::string answer) {
  // The builder type differs for every operation, hence the generic lambda that sets the org. For
  // the path "locals" the first expected request ends in locals?orgId=org-1, and the last one, for
  // the run without options, ends in locals with no query at all.
  return Op<R>(std::move(op), make, [](auto b) { return b.OrgId("org-1"); },
               {"GET", kTopology + path + "?orgId=org-1", ReadHeaders()}, std::move(answer), "",
               {"GET", kTopology + path, ReadHeaders()});
}

template <typename Make>
OperationCase Delete(std::string op, Make make, const std::string& path) {
  // With void as the result there is no record to ask for, so PlainHeaders stands where Read
  // expects ReadHeaders. The expected URLs follow the same pattern, with and without orgId.
  return Op<void>(std::move(op), make, [](auto b) { return b.OrgId("org-1"); },
                  {"DELETE", kTopology + path + "?orgId=org-1", PlainHeaders()}, "", "",
                  {"DELETE", kTopology + path, PlainHeaders()});
}

// An upload of an HCL file in the part "hcl", or of nothing when run bare.
template <typename R, typename Make>
OperationCase Upload(RecordingHarness& h, std::string op, std::string method, Make make,
                     const std::string& path, std::string answer) {
  // Only this base name is expected in the sent part, although the file is opened under a
  // directory. The directory must not show up on the wire.
  const std::string file_name = "block.tf";
  // Quotes, angle brackets, an ampersand and line breaks are in the content on purpose: the
  // expected part holds the same string, so any escaping on the way would make the case fail.
  const std::string content = "output \"a\" {\n  value = \"<b & c>\"\n}\n";
  // The harness is captured by reference and must outlive the case, while the builder function,
  // name and content are copied because this function has returned by the time the case runs. The
  // second callable sets neither org nor file, and its expected request therefore has no query, no
  // parts and the headers of UploadHeaders(false).
  return OperationCase{std::move(op),
                       [&h, make, file_name, content](const Context& ctx) {
                         // The file is opened inside the callable, not when the table is built,
                         // because executing the request reads and closes it. Every run of the
                         // case needs a file of its own.
                         const runtime::File file =
                             h.OpenFile("/tmp/kelvane-edit/" + file_name, content);
                         return Summarise<R>(make(ctx).OrgId("org-1").Hcl(file).Execute());
                       },
                       [make](const Context& ctx) { return Summarise<R>(make(ctx).Execute()); },
                       {method,
                        kTopology + path + "?orgId=org-1",
                        UploadHeaders(true),
                        "",
                        {SentPart{"hcl", file_name, "application/octet-stream", content}}},
                       std::move(answer),
                       "",
                       {method, kTopology + path, UploadHeaders(false), ""}};
}

// The callables copy the raw api pointer, so the client passed in must stay alive for as long as
// the returned cases are run. Creating data sources answers with the same list type as listing
// them, which is why both cases carry the same answer text. Moved blocks have no upload here, only
// two reads and a deletion.
std::vector<OperationCase> DataLocalsMovedOutputs(RecordingHarness& h, APIClient& c) {
  V1TfBlocksAPI* api = c.V1TfBlocksAPI.get();
  return {
      Upload<GetTFDataSources200Response>(
          h, "CreateTFDataSources", "POST",
          [api](const Context& ctx) { return api->CreateTFDataSources(ctx, "topo-1"); },
          "data-sources", R"({"tfDataSources":[)" + Block("data.aws_ami.a") + "]}"),
      Read<GetTFDataSources200Response>(
          "GetTFDataSources",
          [api](const Context& ctx) { return api->GetTFDataSources(ctx, "topo-1"); },
          "data-sources", R"({"tfDataSources":[)" + Block("data.aws_ami.a") + "]}"),
      Read<TFDataSource>(
          "GetTFDataSource",
          [api](const Context& ctx) { return api->GetTFDataSource(ctx, "topo-1", "ds-1"); },
          "data-sources/ds-1", Block("data.aws_ami.a")),
      Upload<TFDataSource>(
          h, "UpdateTFDataSource", "PUT",
          [api](const Context& ctx) { return api->UpdateTFDataSource(ctx, "topo-1", "ds-1"); },
          "data-sources/ds-1", Block("data.aws_ami.a")),
      Delete(
          "DeleteTFDataSource",
          [api](const Context& ctx) { return api->DeleteTFDataSource(ctx, "topo-1", "ds-1"); },
          "data-sources/ds-1"),
      Read<GetTFLocals200Response>(
          "GetTFLocals", [api](const Context& ctx) { return api->GetTFLocals(ctx, "topo-1"); },
          "locals", R"({"tfLocals":[)" + Block("local.a") + "]}"),
      Read<TFLocal>(
          "GetTFLocal",
          [api](const Context& ctx) { return api->GetTFLocal(ctx, "topo-1", "loc-1"); },
          "locals/loc-1", Block("local.a")),
      Upload<TFLocal>(
          h, "UpdateTFLocal", "PUT",
          [api](const Context& ctx) { return api->UpdateTFLocal(ctx, "topo-1", "loc-1"); },
          "locals/loc-1", Block("local.a")),
      Delete(
          "DeleteTFLocal",
          [api](const Context& ctx) { return api->DeleteTFLocal(ctx, "topo-1", "loc-1"); },
          "locals/loc-1"),
      Read<GetTFMovedBlocks200Response>(
          "GetTFMovedBlocks",
          [api](const Context& ctx) { return api->GetTFMovedBlocks(ctx, "topo-1"); },
          "moved-blocks", R"({"tfMovedBlocks":[)" + Block("moved") + "]}"),
      Read<TFMovedBlock>(
          "GetTFMovedBlock",
          [api](const Context& ctx) { return api->GetTFMovedBlock(ctx, "topo-1", "mv-1"); },
          "moved-blocks/mv-1", Block("moved")),
      Delete(
          "DeleteTFMovedBlock",
          [api](const Context& ctx) { return api->DeleteTFMovedBlock(ctx, "topo-1", "mv-1"); },
          "moved-blocks/mv-1"),
      Read<GetTFOutputs200Response>(
          "GetTFOutputs", [api](const Context& ctx) { return api->GetTFOutputs(ctx, "topo-1"); },
          "outputs", R"({"tfOutputs":[)" + Block("output.a") + "]}"),
      Read<TFOutput>(
          "GetTFOutput",
          [api](const Context& ctx) { return api->GetTFOutput(ctx, "topo-1", "out-1"); },
          "outputs/out-1", Block("output.a")),
      Upload<TFOutput>(
          h, "UpdateTFOutput", "PUT",
          [api](const Context& ctx) { return api->UpdateTFOutput(ctx, "topo-1", "out-1"); },
          "outputs/out-1", Block("output.a")),
      Delete(
          "DeleteTFOutput",
          [api](const Context& ctx) { return api->DeleteTFOutput(ctx, "topo-1", "out-1"); },
          "outputs/out-1"),
  };
}

// This record must serialise to the JSON literal named value in the function below, since the
// update case compares the request body with that text. Changing a field here means changing it
// there too.
TFVariableEnvironmentProfileValue ProfileValue() {
  TFVariableEnvironmentProfileValue value;
  value.SetEnvProfileId("env-1");
  value.SetValue(runtime::Any("t3.micro"));
  value.SetValueSource("environmentProfile");
  return value;
}

// As in the other builder, the callables keep a raw pointer into the client. Providers are
// addressed by a name such as "aws" in the path, where the other kinds use an identifier such as
// "var-1". The values per profile sit one level deeper and need two identifiers below the
// topology: the variable and the environment profile.
std::vector<OperationCase> ProvidersTerraformVariables(RecordingHarness& h, APIClient& c) {
  V1TfBlocksAPI* api = c.V1TfBlocksAPI.get();
  // One text serves three purposes: an element of the list answer, the answer of the single read
  // and of the update, and the body the update is expected to send. The sent body has a newline
  // after the JSON, so the case adds one to this text.
  const std::string value =
      R"({"envProfileId":"env-1","value":"t3.micro","valueSource":"environmentProfile"})";
  const std::string values_path = "variables/var-1/environment-profile-values";
  return {
      Read<GetTFProviders200Response>(
          "GetTFProviders",
          [api](const Context& ctx) { return api->GetTFProviders(ctx, "topo-1"); }, "providers",
          R"({"tfProviders":[)" + Block("provider.aws") + "]}"),
      Read<TFProvider>(
          "GetTFProvider",
          [api](const Context& ctx) { return api->GetTFProvider(ctx, "topo-1", "aws"); },
          "providers/aws", Block("provider.aws")),
      Upload<TFProvider>(
          h, "UpdateTFProvider", "PUT",
          [api](const Context& ctx) { return api->UpdateTFProvider(ctx, "topo-1", "aws"); },
          "providers/aws", Block("provider.aws")),
      Delete(
          "DeleteTFProvider",
          [api](const Context& ctx) { return api->DeleteTFProvider(ctx, "topo-1", "aws"); },
          "providers/aws"),
      Read<GetTFTerraformBlocks200Response>(
          "GetTFTerraformBlocks",
          [api](const Context& ctx) { return api->GetTFTerraformBlocks(ctx, "topo-1"); },
          "terraform-blocks", R"({"tfTerraformBlocks":[)" + Block("terraform") + "]}"),
      Read<TFTerraformBlock>(
          "GetTFTerraformBlock",
          [api](const Context& ctx) { return api->GetTFTerraformBlock(ctx, "topo-1", "tf-1"); },
          "terraform-blocks/tf-1", Block("terraform")),
      Delete(
          "DeleteTFTerraformBlock",
          [api](const Context& ctx) { return api->DeleteTFTerraformBlock(ctx, "topo-1", "tf-1"); },
          "terraform-blocks/tf-1"),
      Read<GetTFVariables200Response>(
          "GetTFVariables",
          [api](const Context& ctx) { return api->GetTFVariables(ctx, "topo-1"); }, "variables",
          R"({"tfVariables":[)" + Block("var.size") + "]}"),
      Read<TFVariable>(
          "GetTFVariable",
          [api](const Context& ctx) { return api->GetTFVariable(ctx, "topo-1", "var-1"); },
          "variables/var-1", Block("var.size")),
      Upload<TFVariable>(
          h, "UpdateTFVariable", "PUT",
          [api](const Context& ctx) { return api->UpdateTFVariable(ctx, "topo-1", "var-1"); },
          "variables/var-1", Block("var.size")),
      Delete(
          "DeleteTFVariable",
          [api](const Context& ctx) { return api->DeleteTFVariable(ctx, "topo-1", "var-1"); },
          "variables/var-1"),
      Read<GetTFVariableEnvironmentProfileValues200Response>(
          "GetTFVariableEnvironmentProfileValues",
          [api](const Context& ctx) {
            return api->GetTFVariableEnvironmentProfileValues(ctx, "topo-1", "var-1");
          },
          values_path, R"({"tfVariableEnvironmentProfileValues":[)" + value + "]}"),
      Read<TFVariableEnvironmentProfileValue>(
          "GetTFVariableEnvironmentProfileValue",
          [api](const Context& ctx) {
            return api->GetTFVariableEnvironmentProfileValue(ctx, "topo-1", "var-1", "env-1");
          },
          values_path + "/env-1", value),
      Op<TFVariableEnvironmentProfileValue>(
          "UpdateTFVariableEnvironmentProfileValue",
          [api](const Context& ctx) {
            // The record is required here, so the case names the missing field where the other
            // cases give the request expected without options. Run without its record, this
            // operation has no request to compare.
            return api->UpdateTFVariableEnvironmentProfileValue(ctx, "topo-1", "var-1", "env-1");
          },
          [](auto b) { return b.TFVariableEnvironmentProfileValue(ProfileValue()).OrgId("org-1"); },
          {"PUT", kTopology + values_path + "/env-1?orgId=org-1", JsonHeaders(), value + "\n"},
          value, "tFVariableEnvironmentProfileValue"),
      Delete(
          "DeleteTFVariableEnvironmentProfileValue",
          [api](const Context& ctx) {
            return api->DeleteTFVariableEnvironmentProfileValue(ctx, "topo-1", "var-1", "env-1");
          },
          values_path + "/env-1"),
  };
}

// The function is handed over uncalled; the harness and client that its cases refer to are
// supplied as arguments when it runs.
runtime::testing::OperationTable BlocksTable() { return TableOf(DataLocalsMovedOutputs); }
runtime::testing::OperationTable ProvidersTable() { return TableOf(ProvidersTerraformVariables); }

// Each parameter pairs a name with a table function rather than with a finished table, so the
// registered parameters hold no pointers into a harness. A new table has to be added here, or none
// of its cases run.
INSTANTIATE_TEST_SUITE_P(
    Dunmor, OperationTableTest,
    ::testing::Values(OperationTableParam{"DataSourcesLocalsMovedBlocksOutputs", BlocksTable},
                      OperationTableParam{"ProvidersTerraformBlocksVariables", ProvidersTable}),
    runtime::testing::TableName);

TEST(DunmorTfBlockOperationsTest, TheTablesHoldEveryOperationOfTheirKinds) {
  // Five for data sources, four for locals, three for moved blocks and four for outputs. The
  // number changes whenever a case is added or removed.
  EXPECT_EQ(BlocksTable().cases.size(), 16u);
  // Four for providers, three for terraform blocks, four for variables and four for the values per
  // profile.
  EXPECT_EQ(ProvidersTable().cases.size(), 15u);
}

TEST(DunmorTfBlockOperationsTest, AnEmptyFileIsReadAndClosedAndSentAsAFormWithoutParts) {
  Dunmor d;
  // The test keeps its own handle to the file, so it can still ask after the call whether the
  // request closed it.
  const runtime::File empty = d.h.OpenFile("/tmp/empty.tf", "");
  const auto answer =
      d.client->V1TfBlocksAPI->UpdateTFProvider(Context(), "topo-1", "aws").Hcl(empty).Execute();
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  EXPECT_FALSE(empty->IsOpen());
  const http::HttpRequest sent = d.Last();
  const std::string boundary = runtime::testing::MultipartBoundary(sent);
  // Without this check an empty boundary would reduce the expected body below to "----\r\n", and
  // the comparison would say nothing about a real form.
  ASSERT_FALSE(boundary.empty()) << sent.Header("Content-Type");
  // A form without parts is just the closing delimiter: for the boundary X the body is "--X--" and
  // a line break. The request is still a multipart one, even though the file contributed nothing.
  EXPECT_EQ(sent.body, "--" + boundary + "--\r\n");
}

TEST(DunmorTfBlockOperationsTest, OnlyTheLastFileGivenIsReadSentAndClosed) {
  Dunmor d;
  const runtime::File first = d.h.OpenFile("/tmp/first.tf", "locals { a = 1 }\n");
  const runtime::File second = d.h.OpenFile("/tmp/second.tf", "locals { a = 2 }\n");
  const auto answer = d.client->V1TfBlocksAPI->UpdateTFLocal(Context(), "topo-1", "loc-1")
                          .Hcl(first)
                          .Hcl(second)
                          .Execute();
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  // Setting the file a second time replaces the first, which the request then leaves alone: it is
  // neither read nor closed.
  EXPECT_TRUE(first->IsOpen());
  // Seeking by zero from the current position reports the offset without moving it. An offset of 0
  // shows that no byte was consumed through this descriptor.
  EXPECT_EQ(::lseek(first->Fd(), 0, SEEK_CUR), 0);
  EXPECT_FALSE(second->IsOpen());
  auto parts = runtime::testing::MultipartParts(d.Last());
  ASSERT_TRUE(parts) << parts.error().What();
  // Comparing the whole list also proves that there is exactly one part, so the first file did not
  // slip in beside the second.
  EXPECT_EQ(*parts, (std::vector<SentPart>{SentPart{"hcl", "second.tf", "application/octet-stream",
                                                    "locals { a = 2 }\n"}}));
}

TEST(DunmorTfBlockOperationsTest, AFileThatCannotBeReadFailsTheCallWithNothingSent) {
  Dunmor d;
  const runtime::File file = d.h.OpenFile("/tmp/variables.tf", "variable \"a\" {}\n");
  // The request is kept in a variable so that the same one can be executed twice. It holds the
  // file handle, not a copy of the content, so both runs depend on the state of that one file.
  const ApiUpdateTFVariableRequest update =
      d.client->V1TfBlocksAPI->UpdateTFVariable(Context(), "topo-1", "var-1").Hcl(file);
  ASSERT_TRUE(update.Execute().Ok());
  ASSERT_EQ(d.Sent(), 1u);
  // The first run read and closed the file; a second run of the same builder cannot read it.
  const auto again = update.Execute();
  ASSERT_TRUE(again.error);
  // Only the beginning, which names the form part, is fixed. The reason after the colon is left
  // open, and the whole text is printed if the check fails.
  EXPECT_TRUE(again.error->What().starts_with("cannot read the file of part hcl: "))
      << again.error->What();
  // The file is read before anything reaches the transport, so the failure carries no HTTP
  // response and the count of sent requests stays at one.
  EXPECT_FALSE(again.http);
  EXPECT_EQ(d.Sent(), 1u);
}

TEST(DunmorTfBlockOperationsTest, ProfileValueRequiresItsRecordAndIdentifiersTheirText) {
  Dunmor d;
  V1TfBlocksAPI& api = *d.client->V1TfBlocksAPI;
  // Each entry gives a description, the call to make and the name of the field that the refusal
  // should mention. The names are those of the parameters, such as providerIdentifier, not the
  // values passed.
  ExpectRefused(
      d, {
             {"no record but an org",
              [&] {
                // Setting the optional org does not make up for the missing record; the required
                // one is checked on its own.
                return Refusal(
                    api.UpdateTFVariableEnvironmentProfileValue(Context(), "topo-1", "var-1", "e")
                        .OrgId("org-1")
                        .Execute());
              },
              "tFVariableEnvironmentProfileValue"},
             {"an empty provider",
              [&] { return Refusal(api.GetTFProvider(Context(), "topo-1", "").Execute()); },
              "providerIdentifier"},
             {"an empty profile",
              [&] {
                return Refusal(
                    api.DeleteTFVariableEnvironmentProfileValue(Context(), "topo-1", "var-1", "")
                        .Execute());
              },
              "envProfileId"},
         });
}

TEST(DunmorTfBlockOperationsTest, IdentifiersAreOneSegmentAndAnEmptyOrgIsSent) {
  Dunmor d;
  V1TfBlocksAPI& api = *d.client->V1TfBlocksAPI;
  // Unlike an identifier in the path, an org that was set to nothing is still a set value, so the
  // key goes out with nothing after the equals sign. Leaving OrgId out altogether drops the key,
  // as the deletion below shows.
  ASSERT_TRUE(api.GetTFOutput(Context(), "topo-1", "a/b c").OrgId("").Execute().Ok());
  // The slash becomes %2F and the space %20, so "a/b c" stays one path segment instead of turning
  // into two.
  EXPECT_EQ(d.Last().url, kTopology + "outputs/a%2Fb%20c?orgId=");
  ASSERT_TRUE(api.DeleteTFMovedBlock(Context(), "topo-1", "module.a[\"x\"]").Execute().Ok());
  // The dot stays as it is, while the brackets become %5B and %5D and the quotes %22. Module
  // addresses with an index can therefore be used as identifiers.
  EXPECT_EQ(d.Last().url, kTopology + "moved-blocks/module.a%5B%22x%22%5D");
}

TEST(DunmorTfBlockOperationsTest, ADeletionKeepsItsAnswerReadable) {
  Dunmor d;
  d.h.Transport().Answer(200, R"({"id":"blk-1"})", {{"Content-Type", "application/json"}});
  const auto deleted =
      d.client->V1TfBlocksAPI->DeleteTFDataSource(Context(), "topo-1", "ds-1").Execute();
  ASSERT_TRUE(deleted.Ok());
  ASSERT_TRUE(deleted.http);
  // A deletion has no typed result, so the raw response is the only place where a caller can read
  // what the server answered.
  EXPECT_EQ(deleted.http->body, R"({"id":"blk-1"})");

  d.h.Transport().Answer(404, "no such block", {{"Content-Type", "text/plain"}});
  const auto missing =
      d.client->V1TfBlocksAPI->DeleteTFTerraformBlock(Context(), "topo-1", "tf-1").Execute();
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->What(), "404 Not Found");
  ASSERT_NE(missing.error->As<runtime::GenericOpenAPIError>(), nullptr);
  // On a failure status the body is available twice, from the typed error and from the response,
  // and both hold the same text.
  EXPECT_EQ(missing.error->As<runtime::GenericOpenAPIError>()->Body(), "no such block");
  EXPECT_EQ(missing.http->body, "no such block");
}

}  // namespace
}  // namespace kelvane::client::dunmor
