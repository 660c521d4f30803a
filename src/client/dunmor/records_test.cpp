// The record family's rules on the records that show them: the topology metadata (a map of
// records held by reference, a record with required properties), an allowed custom module
// (nullable and case-folded properties) and the readiness report (a map of any held by
// reference); then the records of the import: the bodies it sends, the required check before
// the enumeration check, null against absent, the irregular wire names, failures deep inside an
// answer and the two ways of holding a map.

#include <gtest/gtest.h>

#include <string_view>

#include "client/dunmor/model_allowed_custom_module.hpp"
#include "client/dunmor/model_attribute_mapping_type.hpp"
#include "client/dunmor/model_cloud_provider.hpp"
#include "client/dunmor/model_connection_type.hpp"
#include "client/dunmor/model_custom_resource_source_metadata.hpp"
#include "client/dunmor/model_custom_resource_templates_response.hpp"
#include "client/dunmor/model_custom_template_req.hpp"
#include "client/dunmor/model_custom_template_used_in_resource.hpp"
#include "client/dunmor/model_custom_template_used_in_tessary.hpp"
#include "client/dunmor/model_env_profile_request.hpp"
#include "client/dunmor/model_get_tf_variables200_response.hpp"
#include "client/dunmor/model_iac_type.hpp"
#include "client/dunmor/model_minimal_resource.hpp"
#include "client/dunmor/model_minimal_topology_request.hpp"
#include "client/dunmor/model_minimal_topology_request_config.hpp"
#include "client/dunmor/model_misconfigurations.hpp"
#include "client/dunmor/model_module_provider_reference.hpp"
#include "client/dunmor/model_new_topology_resource_connection_request.hpp"
#include "client/dunmor/model_readiness_probe200_response.hpp"
#include "client/dunmor/model_resource_configuration_v2_object.hpp"
#include "client/dunmor/model_resource_configuration_v2_syntax.hpp"
#include "client/dunmor/model_resource_layout_section_type.hpp"
#include "client/dunmor/model_severity.hpp"
#include "client/dunmor/model_state_backend_type.hpp"
#include "client/dunmor/model_template_property.hpp"
#include "client/dunmor/model_tf_block_reference.hpp"
#include "client/dunmor/model_tf_module_source.hpp"
#include "client/dunmor/model_tf_variable_environment_profile_value_source.hpp"
#include "client/dunmor/model_topology.hpp"
#include "client/dunmor/model_topology_metadata.hpp"
#include "client/dunmor/model_topology_metadata_files_value.hpp"
#include "client/dunmor/model_topology_resource.hpp"
#include "client/dunmor/model_topology_resource_connection.hpp"
#include "client/dunmor/model_topology_resource_connection_data.hpp"
#include "client/dunmor/model_topology_resource_with_misconfigurations.hpp"
#include "client/dunmor/model_update_resource_request.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::Into;

// A presence rule on the simplest record: required texts are written even when never set, as empty
// strings, while an optional property appears only once it has been given a value. Keys come out
// in byte order, so isDirectory falls between content and name whatever order the setters ran in.
TEST(DunmorRecordsTest, FreshFilesValueWritesItsRequiredTextsSorted) {
  TopologyMetadataFilesValue value;
  EXPECT_EQ(*value.MarshalJSON(), R"({"content":"","name":""})");
  // False is still a value: what decides whether the key is written is that the setter was called,
  // not what it was given.
  value.SetIsDirectory(false);
  EXPECT_EQ(*value.MarshalJSON(), R"({"content":"","isDirectory":false,"name":""})");
  // An additional entry under a declared name wins when the record is written. The name field is
  // still empty here, yet the output carries "from additional", so undeclared entries must be laid
  // over the declared ones and not the other way round.
  value.AdditionalProperties["name"] = "from additional";
  value.SetContent("<a & b>");
  EXPECT_EQ(*value.MarshalJSON(),
            R"({"content":"\u003ca \u0026 b\u003e","isDirectory":false,"name":"from additional"})");
}

// Reading checks that the required keys are there, in the order name then content, before it
// decodes values, and it changes the record only when everything has succeeded.
TEST(DunmorRecordsTest, RequiredChecksNameTheFirstMissingPropertyAndLeaveTheRecord) {
  TopologyMetadataFilesValue value;
  ASSERT_TRUE(value.UnmarshalJSON(R"({"name":"a","content":"b","type":"t"})").has_value());
  // The first three rows fail the required check, where null counts as an object without keys and
  // so lacks name first. The last two pass it and fail while decoding: a text where a bool
  // belongs, and 1e400, which is beyond the largest double of about 1.8e308.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"name":"x"})", "no value given for required property content"},
      {R"({})", "no value given for required property name"},
      {"null", "no value given for required property name"},
      {R"({"name":"x","content":"y","isDirectory":"yes"})",
       "json: cannot unmarshal string into record field TopologyMetadataFilesValue.isDirectory of "
       "type bool"},
      {R"({"name":"x","content":"y","size":1e400})",
       "json: cannot unmarshal number 1e400 into value of type float64"},
  };
  // Each row reads into the same record without a reset, so the values from the first good read
  // must outlive every failure. A row such as the isDirectory one has a valid new name "x", and
  // seeing "a" afterwards shows that nothing was assigned part way.
  for (const auto& c : cases) {
    auto read = value.UnmarshalJSON(c.json);
    // This has to stop the test, because a read that succeeded would hold no error for the next
    // line to look at.
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().What(), c.error);
    EXPECT_EQ(value.GetName(), "a");
    EXPECT_EQ(value.GetType(), "t");
  }
  // The required check looks for the key, not for a value, so null passes it and leaves an empty
  // text. A successful read also replaces the whole record: the type "t" from the first read is
  // gone because this input has no such key.
  ASSERT_TRUE(value.UnmarshalJSON(R"({"name":null,"content":null,"size":3})").has_value());
  EXPECT_EQ(value.GetName(), "");
  EXPECT_FALSE(value.HasType());
  EXPECT_EQ(*value.MarshalJSON(), R"({"content":"","name":"","size":3})");
}

// A record without required properties accepts an empty object and null, but the entries of its
// files map are records with required properties, and their checks decide whether the whole read
// succeeds.
TEST(DunmorRecordsTest, MetadataKeepsWhatItDoesNotDeclareAndFailsOnABadEntry) {
  TopologyMetadata metadata;
  EXPECT_EQ(*metadata.MarshalJSON(), "{}");
  metadata.SetFiles(std::map<std::string, TopologyMetadataFilesValue>{});
  EXPECT_EQ(*metadata.MarshalJSON(), R"({"files":{}})");
  // Setting no map differs from never setting one: the property counts as present and is written
  // as null, where the fresh record above wrote nothing.
  metadata.SetFiles(std::nullopt);
  EXPECT_TRUE(metadata.HasFiles());
  EXPECT_EQ(*metadata.MarshalJSON(), R"({"files":null})");

  // The number is 2^53 + 1, which a double cannot hold. Undeclared numbers are kept as doubles, so
  // it rounds to 9007199254740992 and is written back that way. The nested owner object comes back
  // unchanged.
  ASSERT_TRUE(metadata
                  .UnmarshalJSON(R"({"files":{"a.txt":{"name":"a.txt","content":"x"}},)"
                                 R"("owner":{"n":[1,2]},"big":9007199254740993})")
                  .has_value());
  EXPECT_EQ(metadata.GetFiles().at("a.txt").GetContent(), "x");
  EXPECT_EQ(*metadata.MarshalJSON(),
            R"({"big":9007199254740992,"files":{"a.txt":{"content":"x","name":"a.txt"}},)"
            R"("owner":{"n":[1,2]}})");

  // One bad entry fails the whole read, and the message is the entry's own, without the key "b"
  // that holds it.
  auto bad = metadata.UnmarshalJSON(R"({"files":{"b":{"name":"b"}}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().What(), "no value given for required property content");
  // A null entry goes through the same required check as a null record, so the property reported
  // is name, the first in order, and not content as in the read above.
  bad = metadata.UnmarshalJSON(R"({"files":{"b":null}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().What(), "no value given for required property name");
  // The one entry left is a.txt from the last good read; neither failed read replaced the map or
  // added "b" to it.
  EXPECT_EQ(metadata.GetFiles().size(), 1u);

  // With nothing required, null reads as an empty object and so clears both the files and the
  // additional entries. An array is still refused.
  ASSERT_TRUE(metadata.UnmarshalJSON("null").has_value());
  EXPECT_FALSE(metadata.HasFiles());
  EXPECT_TRUE(metadata.AdditionalProperties.empty());
  EXPECT_FALSE(metadata.UnmarshalJSON("[]").has_value());
}

// For a nullable property three states are kept apart: absent, present with null, and present with
// a text. The plain getter gives an empty text for the first two, so only the Has or Ok form can
// tell them apart.
TEST(DunmorRecordsTest, NullableAndCaseFoldedProperties) {
  AllowedCustomModule module;
  ASSERT_TRUE(
      module.UnmarshalJSON(R"({"baseId":"b","minVersion":null,"Provider":"aws"})").has_value());
  EXPECT_TRUE(module.HasMinVersion());
  EXPECT_EQ(module.GetMinVersion(), "");
  EXPECT_EQ(module.GetMinVersionOk(), (std::pair<const std::string*, bool>{nullptr, true}));
  EXPECT_FALSE(module.HasMaxVersion());
  EXPECT_EQ(module.GetProvider(), "aws");
  // The case-folded key fills the property and is also kept as it came; capitals sort first.
  EXPECT_EQ(*module.MarshalJSON(),
            R"({"Provider":"aws","baseId":"b","minVersion":null,"provider":"aws"})");
  // Unsetting removes the key altogether, where the read above had left it written as null.
  module.UnsetMinVersion();
  module.SetMaxVersion("2");
  EXPECT_EQ(*module.MarshalJSON(),
            R"({"Provider":"aws","baseId":"b","maxVersion":"2","provider":"aws"})");

  // Keys fold as Unicode simple case folding does: the long s is an s, the dotted capital I no i.
  ASSERT_TRUE(module
                  .UnmarshalJSON("{\"baseId\":\"b\",\"minVer\xC5\xBFion\":\"1\","
                                 "\"prov\xC4\xB0"
                                 "der\":\"gcp\"}")
                  .has_value());
  // The bytes C5 BF are U+017F, which folds to s and so fills minVersion; C4 B0 is U+0130, which
  // does not fold to i and leaves provider empty. The literal is broken after \xB0 because the d
  // and e of "der" are hex digits and would otherwise be taken into the escape.
  EXPECT_EQ(module.GetMinVersion(), "1");
  EXPECT_EQ(module.GetProvider(), "");

  // Folding helps to fill a property but not to satisfy the required check, which wants the exact
  // key: BaseId does not count as baseId.
  auto read = module.UnmarshalJSON(R"({"BaseId":"x"})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), "no value given for required property baseId");
  read = module.UnmarshalJSON(R"({"baseId":"x","minVersion":3})");
  ASSERT_FALSE(read.has_value());
}

// An enumeration holds whatever text its constructor gets and writes it unchecked; only reading
// refuses an unknown value. Code that builds one by hand must ask IsValid if it matters.
TEST(DunmorRecordsTest, EnumerationsCheckOnReadingOnly) {
  CloudProvider provider("AWS");
  EXPECT_FALSE(provider.IsValid());
  EXPECT_EQ(*provider.MarshalJSON(), "\"AWS\"");
  // The match is exact, with no trimming or case folding, and the message starts with the refused
  // text itself, hence its leading space.
  auto read = provider.UnmarshalJSON("\" aws\"");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), " aws is not a valid CloudProvider");
  // The refused read left the earlier value in place, even though that value is not a valid one
  // either.
  EXPECT_EQ(provider.Value(), "AWS");
  ASSERT_TRUE(provider.UnmarshalJSON("\"aws\"").has_value());
  EXPECT_TRUE(provider.IsValid());
  EXPECT_EQ(provider.Ptr()->Value(), "aws");
  EXPECT_TRUE(ConnectionType("DEPENDSON").IsValid());
  EXPECT_FALSE(ConnectionType("dependsOn").IsValid());
}

TEST(DunmorRecordsTest, AnyMapHeldByReference) {
  ReadinessProbe200Response report;
  // The large number is written back in its shortest exponent form, 1e+23, and not as a long row
  // of digits. An empty metadata object counts as present and is written again.
  ASSERT_TRUE(report.UnmarshalJSON(R"({"metadata":{},"status":"Ready","x":1e23})").has_value());
  EXPECT_TRUE(report.HasMetadata());
  EXPECT_EQ(*report.MarshalJSON(), R"({"metadata":{},"status":"Ready","x":1e+23})");
  // Null leaves this map absent, unlike the empty object before it, so the two inputs do not come
  // back the same.
  ASSERT_TRUE(report.UnmarshalJSON(R"({"metadata":null})").has_value());
  EXPECT_FALSE(report.HasMetadata());
  EXPECT_EQ(report.GetMetadataOk().second, false);
}

// The body that empties a topology, the batch that configures resources and a depends_on
// connection, built as the importer builds them.
TEST(DunmorRecordsTest, ImportBodiesAreWrittenExactly) {
  // The required list is written as null until it is set, so a request to empty a topology must
  // set an empty list explicitly to send [] instead.
  MinimalTopologyRequest wipe;
  EXPECT_EQ(*wipe.MarshalJSON(), R"({"resources":null})");
  MinimalTopologyRequestConfig config;
  config.SetAllowEmptyResourcesDuringImport(true);
  wipe.SetConfig(config);
  wipe.SetResources({});
  EXPECT_EQ(*wipe.MarshalJSON(),
            R"({"config":{"allowEmptyResourcesDuringImport":true},"resources":[]})");
  // The required key is there, so null is accepted and gives a null pointer to the list. The
  // config set earlier is dropped because the input does not mention it.
  ASSERT_TRUE(wipe.UnmarshalJSON(R"({"resources":null})").has_value());
  EXPECT_EQ(wipe.GetResourcesOk().first, nullptr);
  EXPECT_FALSE(wipe.HasConfig());

  NewTopologyResourceConnectionRequest connection;
  connection.SetSourceResourceId("parent");
  connection.SetTargetResourceId("child");
  connection.SetConnectionType(ConnectionType("DEPENDSON"));
  EXPECT_EQ(
      *connection.MarshalJSON(),
      R"({"connectionType":"DEPENDSON","sourceResourceId":"parent","targetResourceId":"child"})");

  UpdateResourceRequest bare;
  bare.SetResourceId("r1");
  bare.SetIdentifier("module.a");
  // Empty maps that were set are written as {}, so a resource without settings or bindings still
  // sends both keys.
  bare.SetConfiguration({});
  bare.SetProviderBindings({});
  EXPECT_EQ(
      *bare.MarshalJSON(),
      R"({"configuration":{},"identifier":"module.a","providerBindings":{},"resourceId":"r1"})");

  // Starts as a copy of the bare request, so the resource id and identifier carry over and only
  // the two maps are replaced below.
  UpdateResourceRequest update = bare;
  ResourceConfigurationV2Object value;
  value.SetSyntax(ResourceConfigurationV2Syntax("hcl"));
  value.SetValue("var.region");
  // The configuration is a map of any values, so the record has to be turned into a map first; its
  // keys are then the wire names _syntax and _value.
  update.SetConfiguration(runtime::AnyMap{{"region", *value.ToMap()}});
  ModuleProviderReference plain;
  plain.SetName("aws");
  // An empty alias is a set value and is written as "alias":"", which is not the same on the wire
  // as leaving it out.
  plain.SetAlias("");
  ModuleProviderReference aliased = plain;
  aliased.SetAlias("west");
  update.SetProviderBindings({{"aws", plain}, {"aws.west", aliased}});
  EXPECT_EQ(*update.MarshalJSON(),
            R"({"configuration":{"region":{"_syntax":"hcl","_value":"var.region"}},)"
            R"("identifier":"module.a","providerBindings":{"aws":{"alias":"","name":"aws"},)"
            R"("aws.west":{"alias":"west","name":"aws"}},"resourceId":"r1"})");
}

// Every required name is looked for, in order, before any value is read.
TEST(DunmorRecordsTest, RequiredCheckComesBeforeTheEnumerationCheck) {
  // The row with iacType "bad" still reports the missing provider, which shows the order of the
  // checks. A null iacType passes the required check, reads as an empty text and then fails as a
  // value, so its message starts with a space.
  ExpectFailures({
      {Into<CustomTemplateReq>(), "{}", "no value given for required property resourceType"},
      {Into<CustomTemplateReq>(), "null", "no value given for required property resourceType"},
      {Into<CustomTemplateReq>(), R"({"resourceType":"r","label":"l","iacType":"bad"})",
       "no value given for required property provider"},
      {Into<CustomTemplateReq>(),
       R"({"resourceType":"r","label":"l","provider":"aws","iacType":"terraform"})",
       "terraform is not a valid IacType"},
      {Into<CustomTemplateReq>(),
       R"({"resourceType":"r","label":"l","provider":"aws","iacType":null})",
       " is not a valid IacType"},
      {Into<Topology>(), R"({"id":"t","tessaryId":"x","cloudProvider":"oracle"})",
       "no value given for required property deploymentType"},
      {Into<Topology>(),
       R"({"id":"t","tessaryId":"x","cloudProvider":"AWS","deploymentType":"d","updatedAt":"u"})",
       "AWS is not a valid CloudProvider"},
      {Into<TFModuleSource>(), R"({"version":"1"})", "no value given for required property type"},
      {Into<MinimalResource>(), R"({"name":"a","iacType":null,"resourceType":"t"})",
       " is not a valid IacType"},
  });
  // Writing checks nothing: a fresh request gives an empty iacType that reading would refuse.
  CustomTemplateReq request;
  EXPECT_EQ(*request.MarshalJSON(), R"({"iacType":"","label":"","provider":"","resourceType":""})");
  // Null is accepted for resourceType, a plain text, and becomes empty, though the same null for
  // iacType was refused above. The undeclared note is kept.
  ASSERT_TRUE(request
                  .UnmarshalJSON(R"({"resourceType":null,"label":"l","provider":"aws",)"
                                 R"("iacType":"Terraform","note":1})")
                  .has_value());
  EXPECT_EQ(*request.MarshalJSON(),
            R"({"iacType":"Terraform","label":"l","note":1,"provider":"aws","resourceType":""})");
}

// A failure at any depth reaches the outermost record with its own message.
TEST(DunmorRecordsTest, NestedFailuresPassUpUnchanged) {
  // No row's message gives the path to the fault. The deepest lacks type under references,
  // options, items and dependentAttributes, yet reads like a top-level failure. A provider binding
  // refuses the unknown key region rather than keeping it, and a null list entry fails as an
  // object without its required keys would.
  ExpectFailures({
      {Into<TopologyResource>(),
       R"({"resourceType":"db","providerBindings":{"aws":{"name":"aws","region":"x"}}})",
       "json: unknown field \"region\""},
      {Into<TopologyResource>(),
       R"({"resourceType":"db","providerBindings":{"aws":{"alias":"a"}}})",
       "no value given for required property name"},
      {Into<TopologyResource>(),
       R"({"resourceType":"db","references":[{"options":{"items":[{"dependentAttributes":)"
       R"([{"key":"k","label":"l"}]}]}}]})",
       "no value given for required property type"},
      {Into<TopologyResource>(),
       R"({"resourceType":"db","configuration_v2":{"a":{"_syntax":"HCL"}}})",
       "HCL is not a valid ResourceConfigurationV2Syntax"},
      {Into<TopologyResourceWithMisconfigurations>(),
       R"({"id":"r1","resourceType":"db","misconfigurations":[{"severity":"high"}]})",
       "high is not a valid Severity"},
      {Into<Topology>(),
       R"({"id":"t","tessaryId":"x","cloudProvider":"aws","deploymentType":"d","updatedAt":"u",)"
       R"("resources":[null]})",
       "no value given for required property resourceType"},
      {Into<Topology>(),
       R"({"id":"t","tessaryId":"x","cloudProvider":"aws","deploymentType":"d","updatedAt":"u",)"
       R"("envProfiles":[{"profileName":"p","color":"c","topologyId":"t"}]})",
       "no value given for required property id"},
      {Into<TopologyResourceConnection>(),
       R"({"data":{"attributeMappings":[{"attributeMappingType":"System"}]}})",
       "System is not a valid AttributeMappingType"},
      {Into<CustomResourceTemplatesResponse>(),
       R"({"customResourceTemplates":[{"templateMetadata":{"layouts":[{"sections":)"
       R"([{"type":"Section"}]}]}}]})",
       "Section is not a valid ResourceLayoutSectionType"},
      {Into<CustomResourceTemplatesResponse>(),
       R"({"customResourceTemplates":[{"tfModuleSources":[null]}]})",
       "no value given for required property type"},
      {Into<GetTFVariables200Response>(),
       R"({"tfVariables":[{"environmentProfileValues":[{"valueSource":"env"}]}]})",
       "env is not a valid TFVariableEnvironmentProfileValueSource"},
      {Into<EnvProfileRequest>(),
       R"({"profileName":"p","color":"c","topologyId":"t","stateBackend":{"type":"s3"}})",
       "s3 is not a valid StateBackendType"},
  });
}

// JSON null read into an optional property leaves it absent; a setter given null makes it
// present, and a nullable property tells the two apart on reading too.
TEST(DunmorRecordsTest, NullAgainstAbsent) {
  ModuleProviderReference binding;
  binding.SetName("aws");
  EXPECT_EQ(*binding.MarshalJSON(), R"({"name":"aws"})");
  binding.SetAlias("");
  EXPECT_EQ(*binding.MarshalJSON(), R"({"alias":"","name":"aws"})");
  binding.SetAliasNil();
  EXPECT_EQ(*binding.MarshalJSON(), R"({"alias":null,"name":"aws"})");
  // Null read into this nullable alias stays present and is written back as null; only an input
  // without the key, as in the next read, makes it absent again.
  ASSERT_TRUE(binding.UnmarshalJSON(R"({"name":"x","alias":null})").has_value());
  EXPECT_EQ(binding.GetAliasOk(), (std::pair<const std::string*, bool>{nullptr, true}));
  EXPECT_EQ(*binding.MarshalJSON(), R"({"alias":null,"name":"x"})");
  ASSERT_TRUE(binding.UnmarshalJSON(R"({"name":"y"})").has_value());
  EXPECT_FALSE(binding.HasAlias());

  // The value here is not nullable in that sense, so a round trip loses information: a null that
  // was set is written as null, read back as absent, and then not written at all.
  ResourceConfigurationV2Object value;
  value.SetValue(nullptr);
  EXPECT_EQ(*value.MarshalJSON(), R"({"_value":null})");
  ASSERT_TRUE(value.UnmarshalJSON(*value.MarshalJSON()).has_value());
  EXPECT_FALSE(value.HasValue());
  EXPECT_EQ(*value.MarshalJSON(), "{}");

  // A null optional enumeration is left absent before its value is checked. The required iacType
  // has no absent state, which is why null fails there and not here.
  Misconfigurations finding;
  ASSERT_TRUE(
      finding.UnmarshalJSON(R"({"severity":null,"runType":"static_analysis"})").has_value());
  EXPECT_FALSE(finding.HasSeverity());
  EXPECT_EQ(*finding.MarshalJSON(), R"({"runType":"static_analysis"})");
}

// Wire names that break the lower camel case rule are matched exactly as written.
TEST(DunmorRecordsTest, IrregularWireNames) {
  TopologyResource resource;
  resource.SetResourceType("db");
  resource.SetVersion(3);
  EXPECT_EQ(*resource.MarshalJSON(), R"({"resourceType":"db","version":3})");
  ASSERT_TRUE(resource
                  .UnmarshalJSON(R"({"resourceType":"db","configurationV2":{},"configuration":{},)"
                                 R"("configuration_v2":{"a":{"_syntax":"hcl","_value":"var.a"}}})")
                  .has_value());
  EXPECT_EQ(resource.GetConfigurationV2().at("a").GetSyntax().Value(), "hcl");
  // The key configurationV2 looks like the property but is not its wire name, so it is kept as an
  // additional entry and leaves configuration_v2 to fill the map.
  EXPECT_EQ(resource.AdditionalProperties.count("configurationV2"), 1u);
  EXPECT_FALSE(resource.HasReferencesV2());
  // The three similar keys are all written. The shortest comes first, and V sorts before the
  // underscore in byte order.
  EXPECT_EQ(*resource.MarshalJSON(),
            R"({"configuration":{},"configurationV2":{},"configuration_v2":{"a":{"_syntax":"hcl",)"
            R"("_value":"var.a"}},"resourceType":"db"})");

  TopologyResourceConnectionData data;
  ASSERT_TRUE(data.UnmarshalJSON(R"({"templateID":"t1"})").has_value());
  EXPECT_EQ(data.GetTemplateID(), "t1");
  // An empty set of additional entries shows that templateID was taken as the declared name and
  // not merely kept.
  EXPECT_TRUE(data.AdditionalProperties.empty());

  // Only per_page sets the page size; perPage is kept beside it with its own value. The null list
  // is written back as null, not dropped and not turned into [].
  CustomResourceTemplatesResponse page;
  ASSERT_TRUE(page.UnmarshalJSON(R"({"customResourceTemplates":null,"per_page":200,"perPage":1})")
                  .has_value());
  EXPECT_EQ(page.GetPerPage(), 200);
  EXPECT_EQ(*page.MarshalJSON(), R"({"customResourceTemplates":null,"perPage":1,"per_page":200})");

  CustomTemplateUsedInTessary usage;
  ASSERT_TRUE(
      usage.UnmarshalJSON(R"({"CustomTemplateUsedInResource":[{"resourceId":"r"}]})").has_value());
  EXPECT_EQ(usage.GetCustomTemplateUsedInResource().at(0).GetResourceId(), "r");

  // The options may mix types, and a null inside the list keeps its place.
  TemplateProperty property;
  ASSERT_TRUE(
      property.UnmarshalJSON(R"({"ui_component":"select","options":[1,"b",null]})").has_value());
  EXPECT_EQ(property.GetUiComponent(), "select");
  EXPECT_EQ(*property.MarshalJSON(), R"({"options":[1,"b",null],"ui_component":"select"})");
}

// A map of records or texts is held by reference (present even without a map); a map of any
// values is held directly (absent without one) and answers an empty map while absent.
TEST(DunmorRecordsTest, MapsHeldByReferenceOrDirectly) {
  UpdateResourceRequest update;
  EXPECT_EQ(*update.MarshalJSON(), "{}");
  // Given no map, the bindings are present with a null pointer. The configuration, never set, is
  // the reverse: absent, but with a pointer to an empty map that can be used without a null check.
  update.SetProviderBindings(std::nullopt);
  EXPECT_TRUE(update.HasProviderBindings());
  EXPECT_EQ(update.GetProviderBindingsOk().first, nullptr);
  EXPECT_EQ(*update.MarshalJSON(), R"({"providerBindings":null})");
  EXPECT_EQ(update.GetConfigurationOk().second, false);
  ASSERT_NE(update.GetConfigurationOk().first, nullptr);
  EXPECT_TRUE(update.GetConfigurationOk().first->empty());

  // A map of texts held by reference gives a null pointer while absent, so callers must look at
  // the pointer before using it. Reading {} makes it present, and a number among its values fails
  // the read.
  TFBlockReference reference;
  EXPECT_EQ(reference.GetExtrasOk(),
            (std::pair<const std::map<std::string, std::string>*, bool>{nullptr, false}));
  ASSERT_TRUE(reference.UnmarshalJSON(R"({"extras":{}})").has_value());
  EXPECT_EQ(*reference.MarshalJSON(), R"({"extras":{}})");
  auto bad = reference.UnmarshalJSON(R"({"extras":{"a":1}})");
  ASSERT_FALSE(bad.has_value());

  // Null and {} both give an empty map here, and only the Has or Ok form tells them apart: the
  // first is absent, the second present and written back.
  CustomResourceSourceMetadata metadata;
  ASSERT_TRUE(metadata.UnmarshalJSON(R"({"additional":null,"branch":"main"})").has_value());
  EXPECT_FALSE(metadata.HasAdditional());
  EXPECT_FALSE(metadata.GetAdditionalOk().second);
  EXPECT_TRUE(metadata.GetAdditionalOk().first->empty());
  ASSERT_TRUE(metadata.UnmarshalJSON(R"({"additional":{}})").has_value());
  EXPECT_EQ(*metadata.MarshalJSON(), R"({"additional":{}})");

  // A list value of a map keeps null apart from an empty list.
  Misconfigurations finding;
  // Each list in the map is optional by itself: "a" has no list, "b" has an empty one, and all
  // three entries are written as they were read.
  ASSERT_TRUE(finding.UnmarshalJSON(R"({"controlIds":{"a":null,"b":[],"c":["x"]}})").has_value());
  EXPECT_FALSE(finding.GetControlIds().at("a").has_value());
  EXPECT_EQ(*finding.MarshalJSON(), R"({"controlIds":{"a":null,"b":[],"c":["x"]}})");
}

}  // namespace
}  // namespace kelvane::client::dunmor
