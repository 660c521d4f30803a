// The records of runner secrets and variables, environment configurations, state backends and
// checks, environment profiles and platform variables, data sources, the module registry,
// template names, sharing and labels, and resource packs: required checks in their order,
// failures deep inside an answer, the irregular wire names, null against absent, maps held by
// reference or directly, free-form numbers, and secrets kept out of error texts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/dunmor/model_changes.hpp"
#include "client/dunmor/model_connection_type.hpp"
#include "client/dunmor/model_create_runner_secret_req_values_inner.hpp"
#include "client/dunmor/model_create_runner_variable_req.hpp"
#include "client/dunmor/model_create_runner_variable_req_values_inner.hpp"
#include "client/dunmor/model_create_template_labels_request.hpp"
#include "client/dunmor/model_custom_resource_source_metadata.hpp"
#include "client/dunmor/model_custom_resource_template_name_check_response.hpp"
#include "client/dunmor/model_custom_resource_template_name_validation.hpp"
#include "client/dunmor/model_custom_resource_version_differences.hpp"
#include "client/dunmor/model_env_profile_patch_request.hpp"
#include "client/dunmor/model_environment_config_req.hpp"
#include "client/dunmor/model_environment_template_req.hpp"
#include "client/dunmor/model_environment_template_res.hpp"
#include "client/dunmor/model_get_environment_configs200_response.hpp"
#include "client/dunmor/model_get_tf_data_sources200_response.hpp"
#include "client/dunmor/model_get_tf_variable_environment_profile_values200_response.hpp"
#include "client/dunmor/model_module_probe_request.hpp"
#include "client/dunmor/model_module_probe_response.hpp"
#include "client/dunmor/model_module_version_info.hpp"
#include "client/dunmor/model_resource_layout_section_type.hpp"
#include "client/dunmor/model_resource_output_config.hpp"
#include "client/dunmor/model_resource_pack_policy.hpp"
#include "client/dunmor/model_resource_pack_request.hpp"
#include "client/dunmor/model_runner_secret.hpp"
#include "client/dunmor/model_runner_secret_group.hpp"
#include "client/dunmor/model_runner_secret_update_req.hpp"
#include "client/dunmor/model_runner_secret_update_req_secrets_inner.hpp"
#include "client/dunmor/model_runner_secrets_response.hpp"
#include "client/dunmor/model_runner_variable.hpp"
#include "client/dunmor/model_runner_variable_update_req_variables_inner.hpp"
#include "client/dunmor/model_runner_variables_response.hpp"
#include "client/dunmor/model_severity.hpp"
#include "client/dunmor/model_share_custom_resource_template_request.hpp"
#include "client/dunmor/model_share_with.hpp"
#include "client/dunmor/model_state_backend_request.hpp"
#include "client/dunmor/model_state_backend_response.hpp"
#include "client/dunmor/model_state_backend_template_req.hpp"
#include "client/dunmor/model_state_backend_template_res.hpp"
#include "client/dunmor/model_state_backend_type.hpp"
#include "client/dunmor/model_suggested_value.hpp"
#include "client/dunmor/model_supported_backend_response_inner.hpp"
#include "client/dunmor/model_tf_block_reference.hpp"
#include "client/dunmor/model_tf_data_source.hpp"
#include "client/dunmor/model_tf_registry_module_versions.hpp"
#include "client/dunmor/model_tf_registry_module_versions_modules_inner_versions_inner.hpp"
#include "client/dunmor/model_tf_state_check_details.hpp"
#include "client/dunmor/model_tf_state_check_summary.hpp"
#include "client/dunmor/model_tf_state_summary.hpp"
#include "client/dunmor/model_tf_variable_environment_profile_value_source.hpp"
#include "client/dunmor/model_update_environment_template_variable_request.hpp"
#include "client/dunmor/model_update_template_labels_request.hpp"
#include "client/dunmor/model_updated_variable.hpp"
#include "client/dunmor/model_var_schema.hpp"
#include "client/dunmor/model_varnex_dynamic_variable_name.hpp"
#include "client/dunmor/model_varnex_variable.hpp"
#include "client/dunmor/model_varnex_variables_response.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::Into;

// Each row gives a record, a JSON text and the error its reading must end in. When several names
// are missing, the message names the first in the record's own check order:
// {"name":"vx_tenant_id"} lacks both description and bracedForm, and description is reported.
// Reordering a check therefore changes these messages.
TEST(DunmorEnvironmentRecordsTest, RequiredChecksNameTheFirstMissingInOrder) {
  // A key that is there with null passes the check: with variables given as null,
  // ModuleProbeResponse goes on and stops at outputs. The check works one record at a time, so the
  // last row fails on layouts, which is missing from the nested template and not from the backend
  // entry around it.
  ExpectFailures({
      {Into<EnvironmentTemplateReq>(), R"({"name":"dev"})",
       "no value given for required property color"},
      // The check comes before any value is read: a bad type is not looked at.
      {Into<StateBackendRequest>(), R"({"type":"s3","hcl":5})",
       "no value given for required property config"},
      {Into<StateBackendResponse>(), R"({"type":"S3","config":{}})",
       "no value given for required property id"},
      {Into<StateBackendResponse>(), R"({"id":"b","config":{}})",
       "no value given for required property type"},
      {Into<VarnexVariable>(), R"({"name":"vx_tenant_id"})",
       "no value given for required property description"},
      {Into<VarnexVariable>(), R"({"name":"BAD","description":"d"})",
       "no value given for required property bracedForm"},
      {Into<ModuleProbeResponse>(), R"({"outputs":{}})",
       "no value given for required property variables"},
      {Into<ModuleProbeResponse>(), R"({"variables":null})",
       "no value given for required property outputs"},
      {Into<CustomResourceTemplateNameValidation>(), R"({"resourceType":"r"})",
       "no value given for required property provider"},
      {Into<CreateTemplateLabelsRequest>(), R"({"description":"d"})",
       "no value given for required property name"},
      {Into<SupportedBackendResponseInner>(), R"({"template":{"attributes":[]}})",
       "no value given for required property layouts"},
  });
}

// The innermost message comes out without a path or an index. The bad date below items,
// environmentTemplates and runnerVariables reads just as if that one variable had been read alone,
// so the text does not tell which element failed.
TEST(DunmorEnvironmentRecordsTest, NestedFailuresPassUpUnchanged) {
  // A wrong shape for a whole record names only its type, while a wrong value for a property names
  // record and property. Null counts as an empty record or an empty text: a null list element
  // fails on its first required name, and a null enumeration gives a message that starts with a
  // space. Enumerations compare letter case, so s3 and dependsOn are refused. The number rows lie
  // just outside their types: 1e39 exceeds the largest 32-bit float, about 3.4e38, and 2147483648
  // is one more than an int32 holds.
  ExpectFailures({
      {Into<EnvironmentConfigReq>(), R"({"environmentTemplates":[null]})",
       "no value given for required property name"},
      {Into<GetEnvironmentConfigs200Response>(),
       R"({"items":[{"environmentTemplates":[{"runnerVariables":[{"updatedAt":"yesterday"}]}]}]})",
       "parsing time \"yesterday\" as RFC 3339: bad date"},
      {Into<GetEnvironmentConfigs200Response>(),
       R"({"items":[{"variables":[{"environmentProfileValues":[{"valueSource":"env"}]}]}]})",
       "env is not a valid TFVariableEnvironmentProfileValueSource"},
      {Into<EnvironmentTemplateRes>(), R"({"stateBackendTemplate":[]})",
       "json: cannot unmarshal array into value of type StateBackendTemplateRes"},
      {Into<CustomResourceVersionDifferences>(),
       R"({"updatedVariables":[{"changes":{"c":{"oldValue":1e400}}}]})",
       "json: cannot unmarshal number 1e400 into record field Changes.oldValue of type float64"},
      {Into<CustomResourceVersionDifferences>(), R"({"keptVariables":[{"schema":[{"key":1}]}]})",
       "json: cannot unmarshal number 1 into record field VarSchema.key of type string"},
      {Into<StateBackendResponse>(), R"({"id":"b","type":null,"config":null})",
       " is not a valid StateBackendType"},
      {Into<SupportedBackendResponseInner>(), R"({"backendType":"s3"})",
       "s3 is not a valid StateBackendType"},
      {Into<SupportedBackendResponseInner>(),
       R"({"template":{"attributes":[],"layouts":[{"sections":[{"type":"Section"}]}]}})",
       "Section is not a valid ResourceLayoutSectionType"},
      {Into<TFStateSummary>(), R"({"summary":[null],"details":[{"severity":"Critical"}]})",
       "Critical is not a valid Severity"},
      {Into<TFStateSummary>(), R"({"summary":[{"count":"3"}]})",
       "json: cannot unmarshal string into record field TFStateCheckSummary.count of type float32"},
      {Into<TFStateCheckSummary>(), R"({"count":1e39})",
       "json: cannot unmarshal number 1e39 into record field TFStateCheckSummary.count of type "
       "float32"},
      {Into<VarnexVariablesResponse>(), R"({"variables":[null]})",
       "no value given for required property name"},
      {Into<VarnexVariablesResponse>(),
       R"({"variables":[{"name":"VX_TENANT_ID","description":"","bracedForm":""}]})",
       "VX_TENANT_ID is not a valid VarnexDynamicVariableName"},
      {Into<VarnexVariable>(), R"({"name":null,"description":null,"bracedForm":null})",
       " is not a valid VarnexDynamicVariableName"},
      {Into<EnvProfilePatchRequest>(), R"({"variables":[{"value":1},null]})",
       "no value given for required property name"},
      {Into<GetTFVariableEnvironmentProfileValues200Response>(),
       R"({"tfVariableEnvironmentProfileValues":[{"valueSource":"Default"}]})",
       "Default is not a valid TFVariableEnvironmentProfileValueSource"},
      {Into<GetTFDataSources200Response>(),
       R"({"tfDataSources":[null,{"references":[{"extras":{"a":1}}]}]})",
       "json: cannot unmarshal number 1 into record field TFBlockReference.extras of type string"},
      {Into<ModuleProbeResponse>(), R"({"variables":{"v":{"schema":[{"key":1}]}},"outputs":{}})",
       "json: cannot unmarshal number 1 into record field VarSchema.key of type string"},
      {Into<ModuleProbeResponse>(), R"({"variables":{},"outputs":{"o":{"sensitive":"no"}}})",
       "json: cannot unmarshal string into record field ResourceOutputConfig.sensitive of type "
       "bool"},
      {Into<ModuleProbeRequest>(), R"({"source":{"metadata":[]}})",
       "json: cannot unmarshal array into value of type CustomResourceSourceMetadata"},
      {Into<ModuleVersionInfo>(), R"({"version":2147483648})",
       "json: cannot unmarshal number 2147483648 into record field ModuleVersionInfo.version of "
       "type int32"},
      {Into<TFRegistryModuleVersions>(), R"({"modules":[{"versions":[{"version":1}]}]})",
       "json: cannot unmarshal number 1 into record field "
       "TFRegistryModuleVersionsModulesInnerVersionsInner.version of type string"},
      {Into<ShareCustomResourceTemplateRequest>(), R"({"shareWith":"teams"})",
       "teams is not a valid ShareWith"},
      {Into<ResourcePackRequest>(),
       R"({"resources":[{}],"connections":[{"data":{"connectionType":"dependsOn"}}]})",
       "dependsOn is not a valid ConnectionType"},
  });
}

// Runner secrets and the values of runner variables never appear in an error text, whatever
// fails around them; other properties keep the value in a mismatch message.
TEST(DunmorEnvironmentRecordsTest, FailedReadingsNeverQuoteASecret) {
  // For these properties the message says "number" and leaves the digits out, even when the key
  // came as VALUE or the number is out of range as 1e400 is. The provider row is the contrast: it
  // is not a secret property, so its 7 is quoted. Two rows rest on the update records declaring
  // values as one string, which is why an array there is refused as a whole and its element is not
  // looked at.
  ExpectFailures({
      {Into<RunnerSecret>(), R"({"value":271828182845})",
       "json: cannot unmarshal number into record field RunnerSecret.value of type string"},
      {Into<RunnerSecret>(), R"({"VALUE":1e400})",
       "json: cannot unmarshal number into record field RunnerSecret.value of type string"},
      {Into<RunnerSecretsResponse>(), R"({"secrets":[{"values":[{"value":314159}]}]})",
       "json: cannot unmarshal number into record field RunnerSecret.value of type string"},
      {Into<RunnerSecretUpdateReq>(), R"({"secrets":[{"values":["hunter2"]}]})",
       "json: cannot unmarshal array into record field RunnerSecretUpdateReqSecretsInner.values of "
       "type string"},
      {Into<CreateRunnerSecretReqValuesInner>(), R"({"value":{"key":"hunter2"}})",
       "json: cannot unmarshal object into record field CreateRunnerSecretReqValuesInner.value of "
       "type string"},
      {Into<RunnerVariablesResponse>(), R"({"variables":[{"values":[{"value":8675309}]}]})",
       "json: cannot unmarshal number into record field RunnerVariable.value of type string"},
      {Into<RunnerVariableUpdateReqVariablesInner>(), R"({"values":1234})",
       "json: cannot unmarshal number into record field RunnerVariableUpdateReqVariablesInner."
       "values of type string"},
      {Into<CreateRunnerVariableReqValuesInner>(), R"({"value":5551234})",
       "json: cannot unmarshal number into record field CreateRunnerVariableReqValuesInner.value "
       "of type string"},
      {Into<RunnerSecret>(), R"({"provider":7})",
       "json: cannot unmarshal number 7 into record field RunnerSecret.provider of type string"},
  });
  // A good secret beside a failing property stays out of the error too.
  RunnerSecretGroup group;
  // Only updatedAt is wrong here. A time error quotes the text it could not parse, as the
  // "yesterday" row above shows, so this checks that the quoting stops at the failing property and
  // does not take in its neighbour.
  auto read = group.UnmarshalJSON(
      R"({"values":[{"value":"hunter2","createdAt":"2024-05-01T12:00:00Z","updatedAt":"later"}]})");
  // The next line asks for the error, which exists only after a failed reading, so the test has to
  // stop here if the reading succeeded.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What().find("hunter2"), std::string::npos) << read.error().What();
}

// Most records below are used for several steps in a row, so the order matters: a reading replaces
// what the steps before it had set, while a setter changes one property and leaves the others.
TEST(DunmorEnvironmentRecordsTest, NullAgainstAbsent) {
  StateBackendRequest backend;
  // Required properties are written even when nothing was set: the object without a value as null,
  // the enumeration as an empty text.
  EXPECT_EQ(*backend.MarshalJSON(), R"({"config":null,"type":""})");
  // Building the enumeration from a text does not check it. The lower-case s3 is accepted here and
  // written out, although reading s3 into a StateBackendType fails. Only reading refuses unknown
  // values.
  backend.SetType(StateBackendType("s3"));
  EXPECT_EQ(*backend.MarshalJSON(), R"({"config":null,"type":"s3"})");
  // Null is enough for the required config because its key is there. The false for editorMode is a
  // value like any other and must not be mistaken for an absent property.
  ASSERT_TRUE(
      backend.UnmarshalJSON(R"({"type":"S3","config":null,"editorMode":false})").has_value());
  EXPECT_TRUE(backend.HasEditorMode());
  EXPECT_EQ(*backend.MarshalJSON(), R"({"config":null,"editorMode":false,"type":"S3"})");
  // This text has no editorMode, and the false from the reading before is gone from the output
  // below, so nothing carries over between two readings. The empty config is written as {},
  // distinct from the null above.
  ASSERT_TRUE(backend.UnmarshalJSON(R"({"type":"GCS","config":{}})").has_value());
  EXPECT_EQ(*backend.MarshalJSON(), R"({"config":{},"type":"GCS"})");

  StateBackendTemplateReq backend_template;
  // Here type is not checked against the known backends: a text that StateBackendRequest's kind of
  // type would refuse passes and is written back unchanged.
  ASSERT_TRUE(backend_template.UnmarshalJSON(R"({"type":"not-a-backend"})").has_value());
  EXPECT_EQ(*backend_template.MarshalJSON(), R"({"type":"not-a-backend"})");

  VarnexVariable variable;
  // A fresh record writes an empty name, which its own reading would refuse, since the empty text
  // is not a valid VarnexDynamicVariableName. Writing makes no such check.
  EXPECT_EQ(*variable.MarshalJSON(), R"({"bracedForm":"","description":"","name":""})");
  VarnexVariablesResponse variables;
  // The null list keeps its key and comes back as null. It becomes neither an empty list nor an
  // absent property.
  ASSERT_TRUE(variables.UnmarshalJSON(R"({"variables":null})").has_value());
  EXPECT_EQ(*variables.MarshalJSON(), R"({"variables":null})");

  EnvironmentTemplateReq environment;
  EXPECT_EQ(*environment.MarshalJSON(), R"({"color":"","name":""})");
  // Both keys are there, so the required check passes although neither has a text. Compare
  // {"name":"dev"} in the first test, which fails because color is missing altogether.
  ASSERT_TRUE(environment.UnmarshalJSON(R"({"name":null,"color":null})").has_value());

  UpdateEnvironmentTemplateVariableRequest value_request;
  // Null set by the caller is a present value and is written. Null read from JSON, two lines down,
  // leaves the property absent, so a null that was set does not survive being written and read
  // again.
  value_request.SetValue(nullptr);
  EXPECT_EQ(*value_request.MarshalJSON(), R"({"value":null})");
  ASSERT_TRUE(value_request.UnmarshalJSON(R"({"value":null})").has_value());
  EXPECT_FALSE(value_request.HasValue());
  EXPECT_EQ(*value_request.MarshalJSON(), "{}");

  UpdatedVariable updated;
  // Three keys with three outcomes: required is false and present, sensitive is null and so
  // absent, and nullable is carried along undeclared.
  ASSERT_TRUE(
      updated.UnmarshalJSON(R"({"required":false,"sensitive":null,"nullable":true})").has_value());
  EXPECT_TRUE(updated.HasRequired());
  EXPECT_FALSE(updated.HasSensitive());
  // UpdatedVariable declares no `nullable`: it stays among the additional properties.
  EXPECT_EQ(*updated.MarshalJSON(), R"({"nullable":true,"required":false})");

  CreateRunnerVariableReq create;
  // The getter answers false for an unset property too, so its result cannot tell "not a secret"
  // from "not said". HasIsSecret makes that difference, and setting false below puts the key into
  // the output.
  EXPECT_FALSE(create.GetIsSecret());
  EXPECT_FALSE(create.HasIsSecret());
  create.SetIsSecret(false);
  EXPECT_EQ(*create.MarshalJSON(), R"({"isSecret":false})");

  CustomResourceTemplateNameCheckResponse check;
  // Null leaves the flag at its zero value, and the flag is written regardless, so a null answer
  // comes back as false.
  ASSERT_TRUE(check.UnmarshalJSON(R"({"available":null})").has_value());
  EXPECT_EQ(*check.MarshalJSON(), R"({"available":false})");

  UpdateTemplateLabelsRequest labels;
  // A list that was never set is written as null and an empty list as []. Setting {} below is what
  // moves the record from the first state to the second.
  EXPECT_EQ(*labels.MarshalJSON(), R"({"labelNames":null})");
  labels.SetLabelNames({});
  EXPECT_EQ(*labels.MarshalJSON(), R"({"labelNames":[]})");

  // A null element of a list of records without required properties is a record with nothing set.
  GetTFDataSources200Response sources;
  ASSERT_TRUE(sources.UnmarshalJSON(R"({"tfDataSources":[null,{"references":[]}]})").has_value());
  EXPECT_EQ(*sources.MarshalJSON(), R"({"tfDataSources":[{},{"references":[]}]})");
}

TEST(DunmorEnvironmentRecordsTest, IrregularWireNames) {
  SupportedBackendResponseInner supported;
  // label and lable are two separate keys, and each keeps its own value; correcting the spelling
  // of the accessor's key would lose one of them. The null backendType becomes absent, where the
  // same null for the required type of a StateBackendResponse is refused.
  ASSERT_TRUE(supported.UnmarshalJSON(R"({"label":"S3 bucket","lable":"S3","backendType":null})")
                  .has_value());
  EXPECT_EQ(supported.GetLable(), "S3");
  EXPECT_FALSE(supported.HasBackendType());
  EXPECT_EQ(*supported.MarshalJSON(), R"({"label":"S3 bucket","lable":"S3"})");

  ShareCustomResourceTemplateRequest share;
  // The property's own key has a capital S, which is how a value set in code is written.
  share.SetShareWith(ShareWith("TEAMS"));
  EXPECT_EQ(*share.MarshalJSON(), R"({"ShareWith":"TEAMS"})");
  // The lower-case spelling fills the property because keys match without regard to letter case,
  // and it is also kept as an additional property. The output below therefore holds the value
  // twice, the capital S first because keys are sorted by their bytes.
  ASSERT_TRUE(share.UnmarshalJSON(R"({"shareWith":"TENANT"})").has_value());
  EXPECT_EQ(share.GetShareWith().Value(), "TENANT");
  EXPECT_EQ(*share.MarshalJSON(), R"({"ShareWith":"TENANT","shareWith":"TENANT"})");

  // tessaryId differs from tessaryID only in letter case: it fills the property and is kept.
  SuggestedValue suggested;
  ASSERT_TRUE(suggested.UnmarshalJSON(R"({"tessaryId":"t1"})").has_value());
  EXPECT_EQ(suggested.GetTessaryID(), "t1");
  EXPECT_EQ(*suggested.MarshalJSON(), R"({"tessaryID":"t1","tessaryId":"t1"})");

  TFStateCheckDetails details;
  // This key is lower case throughout. It matches the declared spelling exactly, so the output has
  // it once and no second copy appears among the additional properties.
  ASSERT_TRUE(details.UnmarshalJSON(R"({"impacteditemslist":["a"],"severity":"LOW"})").has_value());
  EXPECT_EQ(details.GetImpacteditemslist(), std::vector<std::string>{"a"});
  EXPECT_EQ(*details.MarshalJSON(), R"({"impacteditemslist":["a"],"severity":"LOW"})");

  ResourcePackPolicy policy;
  // The key ends in a capital IDs, unlike tessaryIds in DiscoveryListing, so one record's spelling
  // cannot be carried over to another.
  ASSERT_TRUE(policy.UnmarshalJSON(R"({"name":"p","resourcePackIDs":["r1"]})").has_value());
  EXPECT_EQ(policy.GetResourcePackIDs(), std::vector<std::string>{"r1"});
}

// Maps of records are held by reference (present even without a map); free-form objects
// directly.
TEST(DunmorEnvironmentRecordsTest, MapsHeldByReferenceOrDirectly) {
  ModuleProbeResponse probe;
  // variables and outputs are required and so are written as null while no map is held; files is
  // optional and left out.
  EXPECT_EQ(*probe.MarshalJSON(), R"({"outputs":null,"variables":null})");
  // An empty optional makes files present without a map, which is written as null. Leaving the
  // setter out would give no files key at all.
  probe.SetFiles(std::nullopt);
  EXPECT_EQ(*probe.MarshalJSON(), R"({"files":null,"outputs":null,"variables":null})");
  // This reading replaces the state set above. The null for outputs passes the required check and
  // leaves no map behind, hence the nullptr asked for below, while the other two maps are filled.
  ASSERT_TRUE(probe
                  .UnmarshalJSON(R"({"variables":{"region":{"name":"region","nullable":true}},)"
                                 R"("outputs":null,"files":{"main.tf":{"filename":"main.tf"}}})")
                  .has_value());
  // The records in this map do declare nullable, so the value is reached through a getter; in
  // UpdatedVariable the same key is only carried along.
  EXPECT_TRUE(probe.GetVariables().at("region").GetNullable());
  EXPECT_EQ(probe.GetOutputsOk().first, nullptr);
  EXPECT_EQ(*probe.MarshalJSON(), R"({"files":{"main.tf":{"filename":"main.tf"}},"outputs":null,)"
                                  R"("variables":{"region":{"name":"region","nullable":true}}})");

  UpdatedVariable updated;
  // The pair holds a pointer to the map and whether the property is present. Callers have to look
  // at the pointer before using it, as it is null while no map is held.
  EXPECT_EQ(updated.GetChangesOk(),
            (std::pair<const std::map<std::string, Changes>*, bool>{nullptr, false}));
  // The braces must mean an empty map that is present, written as {}. For a plain std::optional
  // argument C++ would take {} as "no value", which would be written as null.
  updated.SetChanges({});
  EXPECT_EQ(*updated.MarshalJSON(), R"({"changes":{}})");
  // The rule that null means absent also holds for records inside the map: oldValue is dropped
  // from the entry and newValue stays.
  ASSERT_TRUE(updated.UnmarshalJSON(R"({"changes":{"default":{"oldValue":null,"newValue":3}}})")
                  .has_value());
  EXPECT_FALSE(updated.GetChanges().at("default").HasOldValue());
  EXPECT_EQ(*updated.MarshalJSON(), R"({"changes":{"default":{"newValue":3}}})");

  TFDataSource source;
  // Even when unset, a free-form object hands out a pointer to an empty map and never nullptr
  // here, so only the second half of the pair tells whether it is present.
  EXPECT_FALSE(source.GetConfigurationOk().second);
  EXPECT_TRUE(source.GetConfigurationOk().first->empty());
  // An empty object counts as present and is written back as {}. The null read two lines further
  // on makes the property absent again.
  ASSERT_TRUE(source.UnmarshalJSON(R"({"configuration":{},"owner":"o"})").has_value());
  EXPECT_EQ(*source.MarshalJSON(), R"({"configuration":{},"owner":"o"})");
  ASSERT_TRUE(source.UnmarshalJSON(R"({"configuration":null})").has_value());
  EXPECT_FALSE(source.HasConfiguration());
}

// Free-form values hold every number as a 64-bit float; a 32-bit float count keeps a fraction
// and only what 32 bits can hold.
TEST(DunmorEnvironmentRecordsTest, NumberWidths) {
  ResourcePackRequest pack;
  // The list mixes objects, texts, flags, null and numbers. 9007199254740993 is 2 to the power of
  // 53 plus 1, which a 64-bit float cannot hold, so it comes back as 9007199254740992. A large
  // identifier sent as a number would be changed in the same way.
  ASSERT_TRUE(pack.UnmarshalJSON(R"({"resources":[{"a":[1,2]},"t",true,null,9007199254740993,)"
                                 R"(1e23,0.1,[]],"shareWith":"anyone"})")
                  .has_value());
  EXPECT_EQ(*pack.MarshalJSON(),
            R"({"resources":[{"a":[1,2]},"t",true,null,9007199254740992,1e+23,0.1,[]],)"
            R"("shareWith":"anyone"})");

  StateBackendResponse backend;
  // A whole number loses its fraction point, so 5432.0 is written as 5432, and 1e21 is written in
  // exponent form with a plus sign.
  ASSERT_TRUE(backend.UnmarshalJSON(R"({"id":"b","type":"S3","config":{"port":5432.0,"n":1e21}})")
                  .has_value());
  EXPECT_EQ(*backend.MarshalJSON(), R"({"config":{"n":1e+21,"port":5432},"id":"b","type":"S3"})");

  TFStateCheckSummary summary;
  // 2.5 is exact in 32 bits and comes back unchanged, which an integer count would not allow.
  ASSERT_TRUE(summary.UnmarshalJSON(R"({"count":2.5})").has_value());
  EXPECT_EQ(*summary.MarshalJSON(), R"({"count":2.5})");
  // 16777217 is 2 to the power of 24 plus 1, the first whole number a 32-bit float cannot hold. It
  // is rounded to 16777216 without an error; only numbers beyond the range, such as 1e39 above,
  // are refused.
  ASSERT_TRUE(summary.UnmarshalJSON(R"({"count":16777217})").has_value());
  EXPECT_EQ(*summary.MarshalJSON(), R"({"count":16777216})");
  summary.SetCount(3);
  EXPECT_EQ(*summary.MarshalJSON(), R"({"count":3})");
}

}  // namespace
}  // namespace kelvane::client::dunmor
