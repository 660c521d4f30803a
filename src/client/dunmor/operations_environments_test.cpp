// The environment configuration, runner secret and variable, and environment profile operations
// through the recording transport: one table per group run through every way a call can end,
// then the repeated lists, flags, list bodies, variable files and path escaping that only these
// operations meet.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/dunmor/api_v1_environment_configs.hpp"
#include "client/dunmor/api_v1_environment_profile.hpp"
#include "client/dunmor/testing_client.hpp"

namespace kelvane::client::dunmor {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the table helpers
using runtime::testing::OperationTableTest;

// Each table row below pairs one client call with the setters applied to its builder, the request
// expected on the wire, the answer served, and then either the name of a required parameter or,
// after an empty text, the request expected when no setter is applied. The three table functions
// build the rows and the instantiation of OperationTableTest runs them; the TEST bodies check
// lists, flags and files directly. Golden queries and JSON bodies have their keys in alphabetical
// order whatever the order of the setters, so a new golden must be written sorted.
const std::string kConfigs = "/v1/environment-config";
const std::string kProfiles = "/v1/environment-profile";
// Content for the uploaded files. Its quotes and line breaks must come through the multipart body
// unchanged, whereas quotes in a JSON body are escaped.
const std::string kHcl = "variable \"region\" {\n  default = \"eu-west-1\"\n}\n";

// The quotes inside the hcl text make the golden body show JSON escaping: each one goes out with a
// backslash in front. The type is set first but comes after hcl, as the keys are sorted.
StateBackendTemplateReq BackendTemplate() {
  StateBackendTemplateReq req;
  req.SetType("s3");
  req.SetHcl("bucket = \"state\"");
  return req;
}

// One template serves three goldens: it is the whole body in the create and update rows, and
// EnvConfig nests it in a list. A change here has to be made in all three.
EnvironmentTemplateReq EnvTemplate() {
  EnvironmentTemplateReq req;
  req.SetName("dev");
  req.SetColor("#00ff00");
  return req;
}

// Nests a template so that a list of models inside a model is encoded too. The name is set first
// but follows environmentTemplates in the golden because of the sorted keys.
EnvironmentConfigReq EnvConfig() {
  EnvironmentConfigReq req;
  req.SetName("default");
  req.SetEnvironmentTemplates({EnvTemplate()});
  return req;
}

// The value is held in a runtime::Any, so its JSON type follows what is put in: a string here,
// which gives {"value":"eu-west-1"}.
UpdateEnvironmentTemplateVariableRequest TemplateVariable() {
  UpdateEnvironmentTemplateVariableRequest req;
  req.SetValue(runtime::Any("eu-west-1"));
  return req;
}

// Taking the value as runtime::Any lets one helper build both string and number variables. Both
// arguments come by value and are moved into the setters, so passing temporaries costs no extra
// copy here.
EnvProfileVariable ProfileVariable(std::string name, runtime::Any value) {
  EnvProfileVariable variable;
  variable.SetName(std::move(name));
  variable.SetValue(std::move(value));
  return variable;
}

EnvProfileRequest ProfileRequest() {
  EnvProfileRequest req;
  req.SetProfileName("dev");
  req.SetColor("#00ff00");
  req.SetTopologyId("topo-1");
  return req;
}

// Has to agree with backend_json in ProfileOperations, the golden body for this object: type S3
// and editor mode on give {"editorMode":true,"type":"S3"}.
EnvProfileStateBackend ProfileBackend() {
  EnvProfileStateBackend backend;
  backend.SetType("S3");
  backend.SetEditorMode(true);
  return backend;
}

// These answers are fixed texts that do not follow from the request. The update row sends an empty
// backend template and is still served this one.
const std::string kBackendAnswer = R"({"editorMode":false,"id":"sbt-1","type":"s3"})";
const std::string kTemplateAnswer = R"({"color":"#00ff00","id":"envt-1","name":"dev"})";
// Stands alone as the answer for a single variable and is spliced into the tfVariables array for
// the upload row, so it must stay one complete JSON object.
const std::string kVariableAnswer = R"({"id":"var-1","variableName":"region"})";
// The GetAllEnvProfiles row puts brackets around this text to make a list of one, so it must stay
// a single object without brackets of its own.
const std::string kProfileAnswer =
    R"({"color":"#00ff00","id":"env-1","profileName":"dev","topologyId":"topo-1"})";

// The lambdas are meant to run after this function has returned. They refer to the API object
// reached through c and to the harness h, so both must outlive the rows. The upload rows open
// their file inside the lambda, not up front, because sending a file closes it: applying the
// setters again then yields a fresh open file.
std::vector<OperationCase> ConfigOperations(RecordingHarness& h, APIClient& c) {
  V1EnvironmentConfigsAPI& api = *c.V1EnvironmentConfigsAPI;
  // The sent part carries just the last element of the opened path: /work/env/variables.tf is
  // expected as variables.tf. The file is optional, so the bare runs of the upload rows still
  // expect a multipart request. Rows that name a required body give no bare request, as a call
  // without that body is refused.
  return {
      Op<StateBackendTemplateRes>(
          "CreateEnvironmentBackendTemplate",
          [&api](const Context& ctx) {
            // The backend template routes start at /v1/environment-template, not at kConfigs. The
            // other template routes are under kConfigs, so the prefix cannot be shared.
            return api.CreateEnvironmentBackendTemplate(ctx, "envt-1");
          },
          [](auto b) { return b.StateBackendTemplateReq(BackendTemplate()).OrgId("org-1"); },
          JsonRequest("POST", "/v1/environment-template/envt-1/backend-template?orgId=org-1", kJson,
                      R"({"hcl":"bucket = \"state\"","type":"s3"})"),
          kBackendAnswer, "stateBackendTemplateReq"),
      Op<EnvironmentConfigRes>(
          "CreateEnvironmentConfig",
          [&api](const Context& ctx) { return api.CreateEnvironmentConfig(ctx); },
          [](auto b) { return b.EnvironmentConfigReq(EnvConfig()).OrgId("org-1"); },
          JsonRequest("POST", kConfigs + "?orgId=org-1", kJson,
                      R"({"environmentTemplates":[{"color":"#00ff00","name":"dev"}],)"
                      R"("name":"default"})"),
          R"({"id":"cfg-1","name":"default","variables":[]})", "environmentConfigReq"),
      Op<GetTFVariables200Response>(
          "CreateEnvironmentConfigVariables",
          [&api](const Context& ctx) { return api.CreateEnvironmentConfigVariables(ctx, "cfg-1"); },
          [&h](auto b) { return b.OrgId("org-1").Hcl(h.OpenFile("/work/env/variables.tf", kHcl)); },
          MultipartRequest("POST", kConfigs + "/cfg-1/variables?orgId=org-1", kJson,
                           {FilePart("hcl", "variables.tf", kHcl)}),
          R"({"tfVariables":[)" + kVariableAnswer + "]}", "",
          Request("POST", kConfigs + "/cfg-1/variables", kJson, kMultipart)),
      Op<EnvironmentTemplateRes>(
          "CreateEnvironmentTemplate",
          [&api](const Context& ctx) { return api.CreateEnvironmentTemplate(ctx, "cfg-1"); },
          [](auto b) { return b.EnvironmentTemplateReq(EnvTemplate()).OrgId("org-1"); },
          JsonRequest("POST", kConfigs + "/cfg-1/environment-template?orgId=org-1", kJson,
                      R"({"color":"#00ff00","name":"dev"})"),
          kTemplateAnswer, "environmentTemplateReq"),
      Op<void>(
          "DeleteEnvironmentBackendTemplate",
          [&api](const Context& ctx) {
            // The empty third argument of the golden Request is the Accept header: with no answer
            // body to decode, no type is asked for. Rows that decode JSON pass kJson there.
            return api.DeleteEnvironmentBackendTemplate(ctx, "envt-1");
          },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", "/v1/environment-template/envt-1/backend-template?orgId=org-1", ""), "",
          "", Request("DELETE", "/v1/environment-template/envt-1/backend-template", "")),
      Op<void>(
          "DeleteEnvironmentConfigVariable",
          [&api](const Context& ctx) { return api.DeleteEnvironmentConfigVariable(ctx, "var-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", kConfigs + "/variables/var-1?orgId=org-1", ""), "", "",
          Request("DELETE", kConfigs + "/variables/var-1", "")),
      Op<void>(
          "DeleteEnvironmentTemplate",
          [&api](const Context& ctx) {
            // The arguments follow the order of the path, config before template. Two different
            // texts make a swap show up in the golden.
            return api.DeleteEnvironmentTemplate(ctx, "cfg-1", "envt-1");
          },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", kConfigs + "/cfg-1/environment-template/envt-1?orgId=org-1", ""), "",
          "", Request("DELETE", kConfigs + "/cfg-1/environment-template/envt-1", "")),
      Op<void>(
          "DeleteEnvironmentTemplateVariable",
          [&api](const Context& ctx) {
            // A space and a slash in the identifiers check the path escaping: they become env%20t
            // and var%2F1, so a slash inside an identifier does not start a new path segment.
            return api.DeleteEnvironmentTemplateVariable(ctx, "env t", "var/1");
          },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE",
                  kConfigs + "/environment-template/env%20t/variables/var%2F1?orgId=org-1", ""),
          "", "",
          Request("DELETE", kConfigs + "/environment-template/env%20t/variables/var%2F1", "")),
      Op<TFVariable>(
          "GetEnvironmentConfigVariable",
          [&api](const Context& ctx) { return api.GetEnvironmentConfigVariable(ctx, "var-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kConfigs + "/variables/var-1?orgId=org-1", kJson), kVariableAnswer, "",
          Request("GET", kConfigs + "/variables/var-1", kJson)),
      Op<GetEnvironmentConfigs200Response>(
          "GetEnvironmentConfigs",
          [&api](const Context& ctx) { return api.GetEnvironmentConfigs(ctx); },
          [](auto b) { return b.OrgId("org-1"); }, Request("GET", kConfigs + "?orgId=org-1", kJson),
          R"({"items":[{"id":"cfg-1","name":"default"}],"total":1})", "",
          Request("GET", kConfigs, kJson)),
      Op<StateBackendTemplateRes>(
          "UpdateEnvironmentBackendTemplate",
          [&api](const Context& ctx) {
            return api.UpdateEnvironmentBackendTemplate(ctx, "envt-1");
          },
          [](auto b) {
            // A body that is set but has no field filled in still counts as given. It goes out as
            // {} instead of being refused as missing.
            return b.StateBackendTemplateReq(StateBackendTemplateReq()).OrgId("org-1");
          },
          JsonRequest("PUT", "/v1/environment-template/envt-1/backend-template?orgId=org-1", kJson,
                      "{}"),
          kBackendAnswer, "stateBackendTemplateReq"),
      Op<TFVariable>(
          "UpdateEnvironmentConfigVariable",
          [&api](const Context& ctx) { return api.UpdateEnvironmentConfigVariable(ctx, "var-1"); },
          [&h](auto b) { return b.OrgId("org-1").Hcl(h.OpenFile("region.tf", kHcl)); },
          MultipartRequest("PUT", kConfigs + "/variables/var-1?orgId=org-1", kJson,
                           {FilePart("hcl", "region.tf", kHcl)}),
          kVariableAnswer, "", Request("PUT", kConfigs + "/variables/var-1", kJson, kMultipart)),
      Op<EnvironmentTemplateRes>(
          "UpdateEnvironmentTemplate",
          [&api](const Context& ctx) {
            return api.UpdateEnvironmentTemplate(ctx, "cfg-1", "envt-1");
          },
          [](auto b) { return b.EnvironmentTemplateReq(EnvTemplate()).OrgId("org-1"); },
          JsonRequest("PUT", kConfigs + "/cfg-1/environment-template/envt-1?orgId=org-1", kJson,
                      R"({"color":"#00ff00","name":"dev"})"),
          kTemplateAnswer, "environmentTemplateReq"),
      Op<void>(
          "UpdateEnvironmentTemplateVariable",
          [&api](const Context& ctx) {
            // This route takes the template and then the variable, with no config identifier,
            // unlike the routes that change the template itself.
            return api.UpdateEnvironmentTemplateVariable(ctx, "envt-1", "var-1");
          },
          [](auto b) {
            return b.UpdateEnvironmentTemplateVariableRequest(TemplateVariable()).OrgId("org-1");
          },
          JsonRequest("PUT", kConfigs + "/environment-template/envt-1/variables/var-1?orgId=org-1",
                      "", R"({"value":"eu-west-1"})"),
          "", "updateEnvironmentTemplateVariableRequest"),
  };
}

// None of these rows uploads a file, so the harness is left unnamed. The parameter stays because
// the table functions share one signature.
std::vector<OperationCase> RunnerOperations(RecordingHarness&, APIClient& c) {
  V1EnvironmentConfigsAPI& api = *c.V1EnvironmentConfigsAPI;
  // The two base paths are used just while the rows are being built, to form the golden texts, so
  // no lambda has to capture them.
  const std::string secrets = kConfigs + "/cfg-1/runner/secrets";
  const std::string variables = kConfigs + "/cfg-1/runner/variables";
  // The secret and the variable are locals of this function, so the lambdas capture copies. A
  // captured reference would dangle by the time the rows run.
  CreateRunnerSecretReq secret;
  secret.SetProvider("aws");
  CreateRunnerVariableReq variable;
  variable.SetKey("TF_LOG");
  // A flag set to false is still written out: the golden body has "isSecret":false and does not
  // drop the key.
  variable.SetIsSecret(false);
  // Two flags behave unlike the other optional parameters. Left unset, providersOnly and keysOnly
  // are still sent as false, so the bare runs of the two Get rows expect a query, while an unset
  // orgId or list adds nothing.
  return {
      Op<RunnerSecretsResponse>(
          "CreateRunnerSecret",
          [&api](const Context& ctx) { return api.CreateRunnerSecret(ctx, "cfg-1"); },
          [secret](auto b) { return b.CreateRunnerSecretReq({secret}).OrgId("org-1"); },
          JsonRequest("POST", secrets + "?orgId=org-1", kJson, R"([{"provider":"aws"}])"),
          R"({"secrets":[]})", "createRunnerSecretReq"),
      Op<RunnerVariablesResponse>(
          "CreateRunnerVariable",
          [&api](const Context& ctx) { return api.CreateRunnerVariable(ctx, "cfg-1"); },
          [variable](auto b) {
            // The same variable given twice must arrive twice and in the same array, as duplicates
            // are not merged.
            return b.CreateRunnerVariableReq({variable, variable}).OrgId("org-1");
          },
          JsonRequest("POST", variables + "?orgId=org-1", kJson,
                      R"([{"isSecret":false,"key":"TF_LOG"},{"isSecret":false,"key":"TF_LOG"}])"),
          R"({"variables":[]})", "createRunnerVariableReq"),
      Op<void>(
          "DeleteRunnerSecrets",
          [&api](const Context& ctx) { return api.DeleteRunnerSecrets(ctx, "cfg-1"); },
          [](auto b) {
            // A list becomes one key=value pair for each element, in the order given, so s-2 stays
            // ahead of s-1. The keys are sorted, so providers precedes runnerSecretIds although it
            // is set last.
            return b.OrgId("org-1").RunnerSecretIds({"s-2", "s-1"}).Providers({"aws"});
          },
          Request("DELETE",
                  secrets + "?orgId=org-1&providers=aws&runnerSecretIds=s-2&runnerSecretIds=s-1",
                  ""),
          "", "", Request("DELETE", secrets, "")),
      Op<void>(
          "DeleteRunnerVariables",
          [&api](const Context& ctx) { return api.DeleteRunnerVariables(ctx, "cfg-1"); },
          [](auto b) {
            // Duplicates and empty elements are both kept: v-1, v-1 and an empty text give
            // variableIds=v-1&variableIds=v-1&variableIds=. A list holding one empty text is
            // therefore not the same as an empty list, which adds no key.
            return b.OrgId("org-1").VariableIds({"v-1", "v-1", ""}).VariableKeys({"TF_LOG"});
          },
          Request("DELETE",
                  variables + "?orgId=org-1&variableIds=v-1&variableIds=v-1&variableIds="
                              "&variableKeys=TF_LOG",
                  ""),
          "", "", Request("DELETE", variables, "")),
      Op<RunnerSecretsResponse>(
          "GetRunnerSecrets",
          [&api](const Context& ctx) { return api.GetRunnerSecrets(ctx, "cfg-1"); },
          [](auto b) { return b.OrgId("org-1").ProvidersOnly(true); },
          Request("GET", secrets + "?orgId=org-1&providersOnly=true", kJson), R"({"secrets":[]})",
          "", Request("GET", secrets + "?providersOnly=false", kJson)),
      Op<RunnerVariablesResponse>(
          "GetRunnerVariables",
          [&api](const Context& ctx) { return api.GetRunnerVariables(ctx, "cfg-1"); },
          [](auto b) { return b.OrgId("org-1").KeysOnly(true); },
          Request("GET", variables + "?keysOnly=true&orgId=org-1", kJson), R"({"variables":[]})",
          "", Request("GET", variables + "?keysOnly=false", kJson)),
      Op<void>(
          "PatchRunnerVariables",
          [&api](const Context& ctx) { return api.PatchRunnerVariables(ctx, "cfg-1"); },
          [](auto b) { return b.RunnerVariablePatchReq(RunnerVariablePatchReq()).OrgId("org-1"); },
          JsonRequest("PATCH", variables + "?orgId=org-1", "", "{}"), "", "runnerVariablePatchReq"),
      Op<void>(
          "UpdateRunnerSecrets",
          [&api](const Context& ctx) { return api.UpdateRunnerSecrets(ctx, "cfg-1"); },
          [](auto b) { return b.RunnerSecretUpdateReq(RunnerSecretUpdateReq()).OrgId("org-1"); },
          JsonRequest("PUT", secrets + "?orgId=org-1", "", "{}"), "", "runnerSecretUpdateReq"),
      Op<void>(
          "UpdateRunnerVariables",
          [&api](const Context& ctx) { return api.UpdateRunnerVariables(ctx, "cfg-1"); },
          [](auto b) {
            return b.RunnerVariableUpdateReq(RunnerVariableUpdateReq()).OrgId("org-1");
          },
          JsonRequest("PUT", variables + "?orgId=org-1", "", "{}"), "", "runnerVariableUpdateReq"),
  };
}

// The same JSON text often serves as both golden body and answer here, so one constant covers
// encoding and decoding. The GetEnvProfile row uses the identifier env/1, expected as env%2F1 in
// both of its requests.
std::vector<OperationCase> ProfileOperations(RecordingHarness&, APIClient& c) {
  V1EnvironmentProfileAPI& api = *c.V1EnvironmentProfileAPI;
  // One string and one number, to check that each value keeps its JSON type: eu-west-1 is quoted
  // and 3 is not. The vector ends with this function, so the rows that send it capture a copy.
  const std::vector<EnvProfileVariable> variables = {
      ProfileVariable("region", runtime::Any("eu-west-1")),
      ProfileVariable("replicas", runtime::Any(3))};
  // Must list the variables in the order of the vector above: arrays keep their order, and just
  // the keys inside an object are sorted.
  const std::string variables_json = R"([{"name":"region","value":"eu-west-1"},)"
                                     R"({"name":"replicas","value":3}])";
  const std::string backend_json = R"({"editorMode":true,"type":"S3"})";
  // The profile list is filtered by the query key topologyID, while the profile bodies spell the
  // field topologyId. The spellings differ on the wire, so a golden must use the one that belongs
  // to its place.
  return {
      Op<void>(
          "DeleteEnvProfile",
          [&api](const Context& ctx) { return api.DeleteEnvProfile(ctx, "env-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", kProfiles + "/env-1?orgId=org-1", ""), "", "",
          Request("DELETE", kProfiles + "/env-1", "")),
      Op<void>(
          "DeleteEnvProfileStateBackend",
          [&api](const Context& ctx) { return api.DeleteEnvProfileStateBackend(ctx, "env-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("DELETE", kProfiles + "/env-1/state-backend?orgId=org-1", ""), "", "",
          Request("DELETE", kProfiles + "/env-1/state-backend", "")),
      Op<std::vector<EnvProfileResponse>>(
          "GetAllEnvProfiles", [&api](const Context& ctx) { return api.GetAllEnvProfiles(ctx); },
          [](auto b) { return b.OrgId("org-1").TopologyID("topo-1").ProfileName("dev"); },
          Request("GET", kProfiles + "?orgId=org-1&profileName=dev&topologyID=topo-1", kJson),
          "[" + kProfileAnswer + "]", "", Request("GET", kProfiles, kJson)),
      Op<EnvProfileResponse>(
          "GetEnvProfile", [&api](const Context& ctx) { return api.GetEnvProfile(ctx, "env/1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kProfiles + "/env%2F1?orgId=org-1", kJson), kProfileAnswer, "",
          Request("GET", kProfiles + "/env%2F1", kJson)),
      Op<EnvProfileStateBackend>(
          "GetEnvProfileStateBackend",
          [&api](const Context& ctx) { return api.GetEnvProfileStateBackend(ctx, "env-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kProfiles + "/env-1/state-backend?orgId=org-1", kJson), backend_json, "",
          Request("GET", kProfiles + "/env-1/state-backend", kJson)),
      Op<std::vector<EnvProfileVariable>>(
          "GetEnvProfileVariables",
          [&api](const Context& ctx) { return api.GetEnvProfileVariables(ctx, "env-1"); },
          [](auto b) { return b.OrgId("org-1"); },
          Request("GET", kProfiles + "/env-1/variables?orgId=org-1", kJson), variables_json, "",
          Request("GET", kProfiles + "/env-1/variables", kJson)),
      Op<EnvProfileResponse>(
          "PatchEnvProfile",
          [&api](const Context& ctx) { return api.PatchEnvProfile(ctx, "env-1"); },
          [](auto b) {
            EnvProfilePatchRequest patch;
            // Just the colour is set, and the golden body is {"color":"#ff0000"}: a field left
            // unset is omitted from a patch, not sent as null or as an empty text.
            patch.SetColor("#ff0000");
            return b.EnvProfilePatchRequest(patch).OrgId("org-1");
          },
          JsonRequest("PATCH", kProfiles + "/env-1?orgId=org-1", kJson, R"({"color":"#ff0000"})"),
          kProfileAnswer, "envProfilePatchRequest"),
      Op<std::vector<EnvProfileVariable>>(
          "PatchEnvProfileVariables",
          [&api](const Context& ctx) { return api.PatchEnvProfileVariables(ctx, "env-1"); },
          [variables](auto b) { return b.EnvProfileVariable(variables).OrgId("org-1"); },
          JsonRequest("PATCH", kProfiles + "/env-1/variables?orgId=org-1", kJson, variables_json),
          variables_json, "envProfileVariable"),
      Op<EnvProfileResponse>(
          "UpdateEnvProfile",
          [&api](const Context& ctx) { return api.UpdateEnvProfile(ctx, "env-1"); },
          [](auto b) { return b.EnvProfileRequest(ProfileRequest()).OrgId("org-1"); },
          JsonRequest("PUT", kProfiles + "/env-1?orgId=org-1", kJson,
                      R"({"color":"#00ff00","profileName":"dev","topologyId":"topo-1"})"),
          kProfileAnswer, "envProfileRequest"),
      Op<std::vector<EnvProfileVariable>>(
          "UpdateEnvProfileVariables",
          [&api](const Context& ctx) { return api.UpdateEnvProfileVariables(ctx, "env-1"); },
          [variables](auto b) { return b.EnvProfileVariable(variables).OrgId("org-1"); },
          JsonRequest("PUT", kProfiles + "/env-1/variables?orgId=org-1", kJson, variables_json),
          variables_json, "envProfileVariable"),
      Op<EnvProfileStateBackend>(
          "UpsertEnvProfileStateBackend",
          [&api](const Context& ctx) { return api.UpsertEnvProfileStateBackend(ctx, "env-1"); },
          [](auto b) { return b.EnvProfileStateBackend(ProfileBackend()).OrgId("org-1"); },
          JsonRequest("PUT", kProfiles + "/env-1/state-backend?orgId=org-1", kJson, backend_json),
          backend_json, "envProfileStateBackend"),
  };
}

// A row added to one of these functions is picked up without a change here, but a new table
// function runs only once it has its own Table entry. The instantiation name must differ from that
// of other instantiations of the suite in the same program.
INSTANTIATE_TEST_SUITE_P(DunmorEnvironments, OperationTableTest,
                         ::testing::Values(Table("EnvironmentConfigs", ConfigOperations),
                                           Table("RunnerSecretsAndVariables", RunnerOperations),
                                           Table("EnvironmentProfiles", ProfileOperations)),
                         runtime::testing::TableName);

TEST(DunmorEnvironmentOperationsTest, RepeatedListsFlagsAndEmptyTexts) {
  Dunmor d;
  V1EnvironmentConfigsAPI& api = *d.client->V1EnvironmentConfigsAPI;
  // Each case gives a name, a call that reports whether it succeeded, and the query text that the
  // call must have sent.
  ExpectQueries(
      d,
      {
          {"empty lists send nothing",
           [&] {
             // Both lists are set but hold no element, so neither key appears. The organisation is
             // set as well, to show that the rest of the query survives.
             return api.DeleteRunnerVariables(Context(), "c")
                 .VariableIds({})
                 .VariableKeys({})
                 .OrgId("o")
                 .Execute()
                 .Ok();
           },
           "orgId=o"},
          {"a flag set to false is sent like the unset one",
           [&] { return api.GetRunnerSecrets(Context(), "c").ProvidersOnly(false).Execute().Ok(); },
           "providersOnly=false"},
          {"an empty organisation is still sent",
           [&] {
             // A text that is set to empty differs from one left unset: it is sent as orgId= with
             // no value, whereas the bare runs in the tables expect no orgId at all.
             return api.GetEnvironmentConfigVariable(Context(), "v").OrgId("").Execute().Ok();
           },
           "orgId="},
          {"secrets listed by identifier keep their order",
           [&] {
             // Given as b, then a, so that sorting the values would be noticed.
             return api.DeleteRunnerSecrets(Context(), "c")
                 .RunnerSecretIds({"b", "a"})
                 .Execute()
                 .Ok();
           },
           "runnerSecretIds=b&runnerSecretIds=a"},
      });
}

// Whether a required list is present depends on its setter having been called, not on its length.
// The refused call comes last so that the request count can show it never reached the transport.
TEST(DunmorEnvironmentOperationsTest, AnEmptyListBodyIsSentButAnUnsetOneIsRefused) {
  Dunmor d;
  ASSERT_TRUE(d.client->V1EnvironmentConfigsAPI->CreateRunnerVariable(Context(), "cfg-1")
                  .CreateRunnerVariableReq({})
                  .Execute()
                  .Ok());
  ASSERT_TRUE(d.client->V1EnvironmentProfileAPI->UpdateEnvProfileVariables(Context(), "env-1")
                  .EnvProfileVariable({})
                  .Execute()
                  .Ok());
  const auto sent = d.h.Transport().Requests();
  // An assertion and not an expectation, because the two lines below need both requests to exist.
  ASSERT_EQ(sent.size(), 2u);
  // The JSON encoder ends the body with a line break, so an empty list is sent as two brackets and
  // a newline.
  EXPECT_EQ(sent[0].body, "[]\n");
  EXPECT_EQ(sent[1].body, "[]\n");

  // The organisation is given on purpose: setting an optional parameter does not make up for the
  // missing required one.
  const auto unset =
      d.client->V1EnvironmentProfileAPI->UpdateEnvProfileVariables(Context(), "env-1")
          .OrgId("o")
          .Execute();
  ASSERT_FALSE(unset.Ok());
  EXPECT_EQ(unset.error->What(), "envProfileVariable is required and must be specified");
  // The count is unchanged from the two earlier calls, so the check for the required list comes
  // before anything is sent.
  EXPECT_EQ(d.h.Transport().Requests().size(), 2u);
}

// Covers who is left with an open file. A completed upload closes it, even when it was empty,
// while a call that fails before sending leaves it open for the caller.
TEST(DunmorEnvironmentOperationsTest, AVariableFileIsClosedOnceSentAndLeftAloneWhenNothingIsSent) {
  Dunmor d;
  V1EnvironmentConfigsAPI& api = *d.client->V1EnvironmentConfigsAPI;
  const runtime::File empty = d.h.OpenFile("empty.tf", "");
  ASSERT_TRUE(api.CreateEnvironmentConfigVariables(Context(), "cfg-1").Hcl(empty).Execute().Ok());
  EXPECT_FALSE(empty->IsOpen());
  auto parts = runtime::testing::MultipartParts(d.h.Transport().Requests().at(0));
  ASSERT_TRUE(parts) << parts.error().What();
  // An empty file adds no part to the form at all, not a part of zero length, though the request
  // itself is still sent.
  EXPECT_TRUE(parts->empty());

  // No server to send to: the file stays open and unread.
  const runtime::File kept = d.h.OpenFile("kept.tf", kHcl);
  // Selects server 1 through the context, with the address of ContextServerIndex as the key. That
  // index is out of range, so the call fails while choosing its server.
  const Context ctx = Context().WithValue(&ContextServerIndex, 1);
  const auto unsent = api.UpdateEnvironmentConfigVariable(ctx, "var-1").Hcl(kept).Execute();
  ASSERT_FALSE(unsent.Ok());
  EXPECT_EQ(unsent.error->What(), "index 1 out of range 0");
  EXPECT_TRUE(kept->IsOpen());
  // Getting the whole text back shows that the failed call consumed none of it. The empty fallback
  // cannot equal kHcl, so an error while reading fails the check too.
  EXPECT_EQ(kept->ReadRest().value_or(""), kHcl);
  // The one request is the upload of the empty file above; the failed call added none.
  EXPECT_EQ(d.h.Transport().Requests().size(), 1u);
}

}  // namespace
}  // namespace kelvane::client::dunmor
