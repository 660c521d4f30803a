// The Dunmor records that only operations beyond the import send or receive: discovery,
// snapshots, topology creation and diffs, variables and templates, the compact topology picture,
// resource data and layout, the catalogues, bulk reads, resource edits and Tessary outputs.
// Their edge cases: required checks in their order, failures deep inside an answer passed up
// unchanged, snake-case and irregular wire names, null against absent, maps held by reference
// against held directly, numbers of any values as 64-bit floats, and the snapshot update entry
// that is read straight into the record.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/dunmor/model_add_resources_from_discovery200_response.hpp"
#include "client/dunmor/model_attribute_mapping_type.hpp"
#include "client/dunmor/model_bulk_get_resource_templates_response.hpp"
#include "client/dunmor/model_bulk_resource_miss_configration_validation.hpp"
#include "client/dunmor/model_bulk_resource_miss_configration_validation_response.hpp"
#include "client/dunmor/model_bulk_resource_response.hpp"
#include "client/dunmor/model_changes.hpp"
#include "client/dunmor/model_cloud_provider.hpp"
#include "client/dunmor/model_connection_type.hpp"
#include "client/dunmor/model_coordinates.hpp"
#include "client/dunmor/model_create_group_resource_request.hpp"
#include "client/dunmor/model_create_snapshot.hpp"
#include "client/dunmor/model_custom_module_restriction.hpp"
#include "client/dunmor/model_discovery.hpp"
#include "client/dunmor/model_discovery_details.hpp"
#include "client/dunmor/model_discovery_filters.hpp"
#include "client/dunmor/model_discovery_import_request.hpp"
#include "client/dunmor/model_discovery_listing.hpp"
#include "client/dunmor/model_discovery_listing_response.hpp"
#include "client/dunmor/model_discovery_resource.hpp"
#include "client/dunmor/model_discovery_search.hpp"
#include "client/dunmor/model_filter_topology200_response.hpp"
#include "client/dunmor/model_get_group_summary200_response.hpp"
#include "client/dunmor/model_get_minimal_data_with_connections200_response_inner.hpp"
#include "client/dunmor/model_get_resource_template_request.hpp"
#include "client/dunmor/model_get_resources_request.hpp"
#include "client/dunmor/model_get_snapshots200_response.hpp"
#include "client/dunmor/model_iac_type.hpp"
#include "client/dunmor/model_matching_resource_attributes.hpp"
#include "client/dunmor/model_merge_resources_request.hpp"
#include "client/dunmor/model_minimal_resource_data.hpp"
#include "client/dunmor/model_minimal_topology_representational_data.hpp"
#include "client/dunmor/model_minimal_topology_resource_connection_data_for_representation.hpp"
#include "client/dunmor/model_minimal_topology_resource_connection_for_representation.hpp"
#include "client/dunmor/model_minimal_topology_resource_for_representation.hpp"
#include "client/dunmor/model_module_version_info.hpp"
#include "client/dunmor/model_move_resources_request.hpp"
#include "client/dunmor/model_new_topology_request.hpp"
#include "client/dunmor/model_policy_violation_run_type.hpp"
#include "client/dunmor/model_possible_connection.hpp"
#include "client/dunmor/model_provider_wise_supported_resource_type.hpp"
#include "client/dunmor/model_query_resources_request.hpp"
#include "client/dunmor/model_query_resources_response.hpp"
#include "client/dunmor/model_query_resources_response_result.hpp"
#include "client/dunmor/model_resource_definition.hpp"
#include "client/dunmor/model_resource_id_with_position.hpp"
#include "client/dunmor/model_resource_position.hpp"
#include "client/dunmor/model_severity.hpp"
#include "client/dunmor/model_shared_tessarys_outputs_response.hpp"
#include "client/dunmor/model_snapshot.hpp"
#include "client/dunmor/model_snapshot_restore_result.hpp"
#include "client/dunmor/model_snapshot_restore_status.hpp"
#include "client/dunmor/model_snapshot_type.hpp"
#include "client/dunmor/model_snapshot_update_request.hpp"
#include "client/dunmor/model_supported_connection_type.hpp"
#include "client/dunmor/model_supported_resource_type.hpp"
#include "client/dunmor/model_supported_tf_data_types.hpp"
#include "client/dunmor/model_target_compute.hpp"
#include "client/dunmor/model_template_type.hpp"
#include "client/dunmor/model_tessary_info.hpp"
#include "client/dunmor/model_tessary_output.hpp"
#include "client/dunmor/model_topology.hpp"
#include "client/dunmor/model_topology_diff.hpp"
#include "client/dunmor/model_topology_resource_validations.hpp"
#include "client/dunmor/model_topology_stats.hpp"
#include "client/dunmor/model_topology_tf_vars.hpp"
#include "client/dunmor/model_update_resource_connection_request.hpp"
#include "client/dunmor/model_variable.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::ExpectReadWrite;
using runtime::testing::Into;
using runtime::testing::ReadWrite;

// The first missing name in the order of each record's check; the check runs before any value
// is read, so a bad value beside a missing name does not matter.
TEST(DunmorOffRoadRecordsTest, RequiredChecksNameTheFirstMissingPropertyInOrder) {
  // Some rows are built to show which check wins. In the first, type is "bad" but belongsTo is
  // reported. In the second, label and createdBy are both missing and label comes first. The
  // topology {"id":"t"} is incomplete itself, yet the missing totalCount of the record around it
  // is named. The key Offset does not count as offset here, although letter case is ignored when a
  // property is filled. A bare null is treated like an object without keys, so its first required
  // name is reported.
  ExpectFailures({
      {Into<CreateSnapshot>(), R"({"label":"l","type":"bad"})",
       "no value given for required property belongsTo"},
      {Into<Snapshot>(),
       R"({"type":"Topology","belongsTo":"t","createdAt":"2024-05-01T10:00:00Z"})",
       "no value given for required property label"},
      {Into<Snapshot>(), R"({"type":"Topology","belongsTo":"t","label":"l","createdBy":"me"})",
       "no value given for required property createdAt"},
      {Into<GetSnapshots200Response>(), R"({"items":[]})",
       "no value given for required property total"},
      {Into<GetSnapshots200Response>(),
       R"({"total":2,"items":[{"type":"Topology","belongsTo":"t","label":"l",)"
       R"("createdAt":"2024-05-01T10:00:00Z","createdBy":"me"},)"
       R"({"type":"Topology","belongsTo":"t","label":"l","createdBy":"me"}]})",
       "no value given for required property createdAt"},
      {Into<FilterTopology200Response>(), R"({"totalCount":1})",
       "no value given for required property topologies"},
      {Into<FilterTopology200Response>(), R"({"topologies":[{"id":"t"}]})",
       "no value given for required property totalCount"},
      {Into<TopologyResourceValidations>(), R"({"attributes":[]})",
       "no value given for required property layouts"},
      {Into<BulkResourceResponse>(), R"({"offset":0,"limit":1})",
       "no value given for required property total"},
      {Into<BulkResourceResponse>(), R"({"limit":1})",
       "no value given for required property offset"},
      {Into<BulkResourceResponse>(), R"({"Offset":0,"limit":1,"total":2})",
       "no value given for required property offset"},
      {Into<BulkGetResourceTemplatesResponse>(), R"({"offset":0,"limit":1,"total":2})",
       "no value given for required property resources"},
      {Into<BulkGetResourceTemplatesResponse>(), "null",
       "no value given for required property offset"},
  });
  // These rows show what just passes the same checks: zero counts, empty lists and null are enough
  // as long as the keys are there. Each row gives the input and then the expected output, whose
  // keys are sorted at each level whatever order they came in. The snapshot row also shows that a
  // time keeps its own offset: +02:00 is written back and not turned into UTC.
  ExpectReadWrite({
      {ReadWrite<FilterTopology200Response>(), R"({"totalCount":0,"topologies":[]})",
       R"({"topologies":[],"totalCount":0})"},
      {ReadWrite<TopologyResourceValidations>(), R"({"attributes":null,"layouts":null})",
       R"({"attributes":null,"layouts":null})"},
      {ReadWrite<BulkResourceResponse>(), R"({"offset":0,"limit":10,"total":3})",
       R"({"limit":10,"offset":0,"total":3})"},
      {ReadWrite<BulkGetResourceTemplatesResponse>(),
       R"({"offset":0,"limit":10,"total":0,"resources":null})",
       R"({"limit":10,"offset":0,"resources":null,"total":0})"},
      // Unlike BulkResourceResponse, every count of the misconfiguration page is optional.
      {ReadWrite<BulkResourceMissConfigrationValidationResponse>(), "{}", "{}"},
      {ReadWrite<Snapshot>(),
       R"({"type":"Resource","belongsTo":"r","label":"l","createdAt":"2024-05-01T12:00:00+02:00",)"
       R"("createdBy":"me","data":{}})",
       R"({"belongsTo":"r","createdAt":"2024-05-01T12:00:00+02:00","createdBy":"me","data":{},)"
       R"("label":"l","type":"Resource"})"},
  });
  // A fresh record writes its required properties at their zero values, and nothing else.
  EXPECT_EQ(*Snapshot().MarshalJSON(),
            R"({"belongsTo":"","createdAt":"0001-01-01T00:00:00Z","createdBy":"","label":"",)"
            R"("type":""})");
}

// An enumeration's refusal, or a nested record's required check, fails the whole answer with
// its own message, however deep it lies.
TEST(DunmorOffRoadRecordsTest, FailuresDeepInsideAnAnswerPassUpUnchanged) {
  // Several rows put a good element before the bad one, so that a reader that stopped after the
  // first would wrongly pass: the DATA connection is accepted and the trigger after it fails, and
  // the severity LOW is accepted before low. Most refused values differ from an accepted one only
  // in letter case, which matters for enumerations though not for keys. The first two rows go one
  // step deeper each time: a topology without updatedAt, then a complete topology that holds a
  // resource without resourceType.
  ExpectFailures({
      {Into<AddResourcesFromDiscovery200Response>(),
       R"({"topologies":[{"id":"t","tessaryId":"x","cloudProvider":"aws","deploymentType":"d"}]})",
       "no value given for required property updatedAt"},
      {Into<AddResourcesFromDiscovery200Response>(),
       R"({"topologies":[{"id":"t","tessaryId":"x","cloudProvider":"aws","deploymentType":"d",)"
       R"("updatedAt":"u","resources":[{"label":"no type"}]}]})",
       "no value given for required property resourceType"},
      {Into<CreateSnapshot>(), R"({"type":"topology","belongsTo":"t","label":"l"})",
       "topology is not a valid SnapshotType"},
      {Into<GetSnapshots200Response>(),
       R"({"total":1,"items":[{"type":"Tessary","belongsTo":"t","label":"l",)"
       R"("createdAt":"2024-05-01T10:00:00Z","createdBy":"me"}]})",
       "Tessary is not a valid SnapshotType"},
      {Into<SnapshotRestoreResult>(), R"({"status":"DONE"})",
       "DONE is not a valid SnapshotRestoreStatus"},
      {Into<NewTopologyRequest>(), R"({"deploymentType":"AKS-TF"})",
       "AKS-TF is not a valid TargetCompute"},
      {Into<NewTopologyRequest>(), R"({"iacType":"terraform"})",
       "terraform is not a valid IacType"},
      {Into<FilterTopology200Response>(),
       R"({"totalCount":1,"topologies":[{"id":"t","tessaryId":"x","cloudProvider":"Azure",)"
       R"("deploymentType":"d","updatedAt":"u"}]})",
       "Azure is not a valid CloudProvider"},
      {Into<TopologyDiff>(), R"({"deletedResources":[{"resourceType":"db"},{"id":"r2"}]})",
       "no value given for required property resourceType"},
      {Into<TopologyDiff>(),
       R"({"createdResourceConnections":[{"data":{"connectionType":"dep"}}]})",
       "dep is not a valid ConnectionType"},
      {Into<MinimalTopologyRepresentationalData>(), R"({"cloudProvider":"GCP"})",
       "GCP is not a valid CloudProvider"},
      {Into<MinimalTopologyRepresentationalData>(),
       R"({"connections":[{"id":"c1","data":{"ct":"DATA"}},{"id":"c2","data":{"ct":"trigger"}}]})",
       "trigger is not a valid ConnectionType"},
      {Into<GetMinimalDataWithConnections200ResponseInner>(),
       R"({"resourceID":"r","data":{"connectionType":"Iam"}})",
       "Iam is not a valid ConnectionType"},
      {Into<ResourceDefinition>(), R"({"resourceType":"db","template":{}})",
       "no value given for required property attributes"},
      {Into<BulkGetResourceTemplatesResponse>(),
       R"({"offset":0,"limit":1,"total":1,"resources":{"db":{"template":{"attributes":[]}}}})",
       "no value given for required property layouts"},
      {Into<ProviderWiseSupportedResourceType>(),
       R"({"aws":[{"templateType":"atomic"}],"gcp":[{"templateType":"Atomic"}]})",
       "Atomic is not a valid TemplateType"},
      {Into<ProviderWiseSupportedResourceType>(),
       R"({"resourcePacks":[{"packConnections":[{"data":{"connectionType":"NONE"}}]}]})",
       "NONE is not a valid ConnectionType"},
      {Into<SupportedConnectionType>(), R"({"type":"Trigger"})",
       "Trigger is not a valid ConnectionType"},
      {Into<PossibleConnection>(), R"({"attributeMappings":[{"attributeMappingType":"USER"}]})",
       "USER is not a valid AttributeMappingType"},
      {Into<GetResourcesRequest>(), R"({"runType":"STATIC_ANALYSIS"})",
       "STATIC_ANALYSIS is not a valid PolicyViolationRunType"},
      {Into<BulkResourceMissConfigrationValidationResponse>(),
       R"({"resources":{"r1":{"misconfig":[{"severity":"LOW"},{"severity":"low"}]}}})",
       "low is not a valid Severity"},
      {Into<MatchingResourceAttributes>(), R"({"attributes":[{"name":"a","required":"yes"}]})",
       "json: cannot unmarshal string into record field Variable.required of type bool"},
  });
}

// Where neighbouring records give one name different types, each record keeps its own, and a
// value shaped for one fails in the other; integers must fit 32 bits without a fraction.
TEST(DunmorOffRoadRecordsTest, ValuesOfTheWrongShapeFail) {
  // The same name can hold different things: resources is an int32 count in DiscoveryListing and a
  // list of texts in DiscoveryImportRequest, and version is a number in DiscoveryDetails and a
  // text in TessaryInfo. For a list or a map the message names the property and the type of its
  // elements, without an index or key: the bad tags entry is reported as type []string, and "env"
  // does not appear. A fraction is refused and not cut off, so 1.5 does not become 1.
  ExpectFailures({
      {Into<DiscoveryListing>(), R"({"resources":[{"id":"r"}],"tessarys":3})",
       "json: cannot unmarshal array into record field DiscoveryListing.resources of type int32"},
      {Into<DiscoveryDetails>(), R"({"version":"1"})",
       "json: cannot unmarshal string into record field DiscoveryDetails.version of type int32"},
      {Into<DiscoveryListingResponse>(), R"({"tessaryMap":{"a":[{"version":1}]}})",
       "json: cannot unmarshal number 1 into record field TessaryInfo.version of type string"},
      {Into<DiscoveryDetails>(), R"({"tessarys":[{"version":2}]})",
       "json: cannot unmarshal number 2 into record field TessaryInfo.version of type string"},
      {Into<DiscoveryFilters>(), R"({"tags":{"env":"prod"}})",
       "json: cannot unmarshal string into record field DiscoveryFilters.tags of type []string"},
      {Into<DiscoverySearch>(), R"({"inputs":{"region":[1]}})",
       "json: cannot unmarshal number 1 into record field DiscoverySearch.inputs of type string"},
      {Into<DiscoveryImportRequest>(), R"({"resources":[{"id":"r"}]})",
       "json: cannot unmarshal object into record field DiscoveryImportRequest.resources of type "
       "string"},
      {Into<TopologyStats>(), R"({"totalResources":1.5})",
       "json: cannot unmarshal number 1.5 into record field TopologyStats.totalResources of type "
       "int32"},
      {Into<TopologyStats>(), R"({"totalConnections":2147483648})",
       "json: cannot unmarshal number 2147483648 into record field TopologyStats.totalConnections "
       "of type int32"},
      {Into<SupportedResourceType>(), R"({"versions":[{"version":2147483648}]})",
       "json: cannot unmarshal number 2147483648 into record field ModuleVersionInfo.version of "
       "type int32"},
      {Into<GetResourceTemplateRequest>(), R"({"resourceFilterList":[{"minVersion":"3"}]})",
       "json: cannot unmarshal string into record field CustomModuleRestriction.minVersion of type "
       "int32"},
      {Into<MinimalTopologyRepresentationalData>(),
       R"({"resourceTree":[{"children":[{"children":[{"p":{"x":"left"}}]}]}]})",
       "json: cannot unmarshal string into record field Coordinates.x of type float32"},
      {Into<DiscoveryListing>(), R"({"timestamp":"yesterday"})",
       "parsing time \"yesterday\" as RFC 3339: bad date"},
  });
  // The other side of the limits above: 2147483647 is the largest int32 and passes, while
  // 2147483648 fails. resources is a plain 12 here, next to a list of identifiers under
  // tessaryIds.
  ExpectReadWrite({
      {ReadWrite<DiscoveryListing>(), R"({"resources":12,"tessarys":3,"tessaryIds":["a"]})",
       R"({"resources":12,"tessaryIds":["a"],"tessarys":3})"},
      {ReadWrite<ModuleVersionInfo>(), R"({"version":2147483647})", R"({"version":2147483647})"},
  });
}

// Wire names that break the lower camel case rule are written exactly as the platform spells
// them; a key that differs only in letter case fills the property and stays an additional
// property as well.
TEST(DunmorOffRoadRecordsTest, SnakeCaseAndIrregularNames) {
  // Ignoring letter case does not mean ignoring underscores. In the first row resourceType does
  // not fill resource_type, so both keep their own values, "other" and "db". In the second row
  // resourceId differs from resourceID only in case, so it fills the property and stays as well,
  // and the output has it twice. The sorting goes by bytes: capitals come before the underscore,
  // and the underscore before small letters, which puts resourceType ahead of resource_type.
  ExpectReadWrite({
      {ReadWrite<BulkResourceMissConfigrationValidationResponse>(),
       R"({"total_action_items":2,"total_misconfig":1,"resources":{"r1":{"resource_type":"db",)"
       R"("action_items":{"fix":["a","b"]},"resourceType":"other"}}})",
       R"({"resources":{"r1":{"action_items":{"fix":["a","b"]},"resourceType":"other",)"
       R"("resource_type":"db"}},"total_action_items":2,"total_misconfig":1})"},
      {ReadWrite<MinimalResourceData>(), R"({"resourceId":"r1","resourceType":"db"})",
       R"({"resourceID":"r1","resourceId":"r1","resourceType":"db"})"},
      {ReadWrite<TopologyTfVars>(),
       R"({"tfVarName":"region","ResourcesData":[{"resourceId":"r","configKey":"k"}],"x":[1]})",
       R"({"ResourcesData":[{"configKey":"k","resourceId":"r"}],"tfVarName":"region","x":[1]})"},
      {ReadWrite<SupportedTfDataTypes>(), R"({"Primitive":[{"type":"string"}],"Composite":[]})",
       R"({"Composite":[],"Primitive":[{"type":"string"}]})"},
  });

  BulkResourceMissConfigrationValidation findings;
  // The reading succeeds because the key is taken as an additional property, yet the getter's own
  // property stays unset. Loosening the key matching to skip underscores would break this.
  ASSERT_TRUE(findings.UnmarshalJSON(R"({"resourceType":"db"})").has_value());
  EXPECT_FALSE(findings.HasResourceType());

  MinimalResourceData data;
  // A value set in code is written under the declared spelling alone. The doubled key seen above
  // comes only from reading the other spelling.
  data.SetResourceID("r1");
  EXPECT_EQ(*data.MarshalJSON(), R"({"resourceID":"r1"})");
  ResourceIdWithPosition position;
  // This record spells the same kind of key with a small d, so the two records cannot share one
  // constant for it.
  position.SetResourceId("r1");
  EXPECT_EQ(*position.MarshalJSON(), R"({"resourceId":"r1"})");

  MinimalTopologyResourceForRepresentation node;
  node.SetTId("t1");
  node.SetRtl("Database");
  // False is set on purpose: it has to show up in the output below, because the writer looks at
  // presence and not at the value.
  node.SetIg(false);
  MinimalTopologyResourceConnectionForRepresentation connection;
  connection.SetSrId("a");
  connection.SetTrId("b");
  MinimalTopologyResourceConnectionDataForRepresentation connection_data;
  connection_data.SetCt(ConnectionType("DEPENDSON"));
  connection_data.SetTId("t2");
  // The data has to be complete before it goes in, and the connection before it is put into the
  // list further down, because the braces there copy the record and later changes would not reach
  // the picture.
  connection.SetData(connection_data);
  MinimalTopologyRepresentationalData picture;
  picture.SetResourceTree({node});
  picture.SetConnections({connection});
  // connections is written before resourceTree although it was set second, since the keys are
  // sorted and do not follow the order of the setters. Properties that were not set are left out
  // at both levels.
  EXPECT_EQ(*picture.MarshalJSON(),
            R"({"connections":[{"data":{"ct":"DEPENDSON","tId":"t2"},"srId":"a","trId":"b"}],)"
            R"("resourceTree":[{"ig":false,"rtl":"Database","tId":"t1"}]})");

  SupportedResourceType entry;
  // The spellings of the three records differ and are checked one by one below: a capital ID in
  // resourcePackID and tessaryID, but Id followed by a digit or a word in resourceId1 and
  // resourceIdToRetain.
  entry.SetResourcePackID("p1");
  MergeResourcesRequest merge;
  merge.SetResourceId1("a");
  merge.SetResourceId2("b");
  merge.SetResourceIdToRetain("a");
  TessaryOutput output;
  output.SetTessary("web");
  output.SetTessaryID("s1");
  EXPECT_EQ(*entry.MarshalJSON(), R"({"resourcePackID":"p1"})");
  EXPECT_EQ(*merge.MarshalJSON(),
            R"({"resourceId1":"a","resourceId2":"b","resourceIdToRetain":"a"})");
  EXPECT_EQ(*output.MarshalJSON(), R"({"tessary":"web","tessaryID":"s1"})");
}

// Undeclared keys stay with the record that holds them, at whatever depth; lists that are
// present but empty stay present.
TEST(DunmorOffRoadRecordsTest, UndeclaredKeysStayAtTheirOwnLevel) {
  // A key has to come back in the record it was read from. In the Discovery row, account stays
  // with the resource and color with its nested tessary; in the shared outputs row, k is false on
  // the outer record and true on the inner one, so mixing up the levels would show. Empty lists
  // come back as [], even as a value inside tessaryMap, whereas the null deletedResources is
  // dropped. GetMinimalDataWithConnections200ResponseInner takes both a resource and a connection,
  // and writes only the keys that were given.
  ExpectReadWrite({
      {ReadWrite<DiscoveryListingResponse>(),
       R"({"tessaryMap":{"empty":[],"d1":[{"id":"s","owner":"o"}]},"offset":0})",
       R"({"offset":0,"tessaryMap":{"d1":[{"id":"s","owner":"o"}],"empty":[]}})"},
      {ReadWrite<Discovery>(),
       R"({"resources":[{"id":"r","account":"1","tessary":{"id":"s","color":"red"}}],"n":1})",
       R"({"n":1,"resources":[{"account":"1","id":"r","tessary":{"color":"red","id":"s"}}]})"},
      {ReadWrite<MinimalTopologyRepresentationalData>(),
       R"({"resourceTree":[{"id":"a","children":[{"id":"b","children":[{"id":"c","x":1,)"
       R"("p":{"x":1.5,"y":2},"d":{"width":3,"height":4}}],"y":2}]}],"z":3})",
       R"({"resourceTree":[{"children":[{"children":[{"d":{"height":4,"width":3},"id":"c",)"
       R"("p":{"x":1.5,"y":2},"x":1}],"id":"b","y":2}],"id":"a"}],"z":3})"},
      {ReadWrite<SharedTessarysOutputsResponse>(),
       R"({"tessarys":[{"tessaryID":"s","values":[{"label":"l","value":[{"b":1},{"a":2}],)"
       R"("k":true}],"k":false}],"suggestedValues":[]})",
       R"({"suggestedValues":[],"tessarys":[{"k":false,"tessaryID":"s","values":[{"k":true,)"
       R"("label":"l","value":[{"b":1},{"a":2}]}]}]})"},
      {ReadWrite<AddResourcesFromDiscovery200Response>(), R"({"topologies":[]})",
       R"({"topologies":[]})"},
      {ReadWrite<GetMinimalDataWithConnections200ResponseInner>(),
       R"({"resourceID":"r","resourceType":"db","tags":{"a":"b"}})",
       R"({"resourceID":"r","resourceType":"db","tags":{"a":"b"}})"},
      {ReadWrite<GetMinimalDataWithConnections200ResponseInner>(),
       R"({"id":"c","sourceResourceId":"a","targetResourceId":"b","hidden":false,)"
       R"("data":{"connectionType":"IAM"}})",
       R"({"data":{"connectionType":"IAM"},"hidden":false,"id":"c","sourceResourceId":"a",)"
       R"("targetResourceId":"b"})"},
      {ReadWrite<ProviderWiseSupportedResourceType>(), "{}", "{}"},
      {ReadWrite<ProviderWiseSupportedResourceType>(), R"({"gcp":[],"u":{}})",
       R"({"gcp":[],"u":{}})"},
      {ReadWrite<TopologyDiff>(), R"({"createdResources":[],"deletedResources":null})",
       R"({"createdResources":[]})"},
      {ReadWrite<ResourcePosition>(), "{}", "{}"},
      {ReadWrite<QueryResourcesRequest>(), R"({"other":1})", R"({"other":1})"},
  });
}

// JSON null read into an optional property leaves it absent, a nullable property tells null
// from absent, and an any value set to null is present and written as null.
TEST(DunmorOffRoadRecordsTest, NullAgainstAbsent) {
  // Two nulls that look alike end differently. oldValue is merely optional, so its null vanishes
  // on writing. maxVersion is nullable, so its null is remembered and written back. template shows
  // that the nested record's required check does not run for null, while {} in its place fails
  // above for the missing attributes.
  ExpectReadWrite({
      {ReadWrite<Changes>(), R"({"oldValue":null,"newValue":3})", R"({"newValue":3})"},
      {ReadWrite<ResourceDefinition>(), R"({"resourceType":"db","template":null})",
       R"({"resourceType":"db"})"},
      {ReadWrite<QueryResourcesResponse>(), R"({"result":null})", "{}"},
      {ReadWrite<GetResourceTemplateRequest>(),
       R"({"resourceFilterList":[{"minVersion":3,"maxVersion":null}]})",
       R"({"resourceFilterList":[{"maxVersion":null,"minVersion":3}]})"},
      {ReadWrite<SupportedResourceType>(), R"({"packResources":null})", "{}"},
  });

  SupportedResourceType entry;
  // An unset value also answers JSON null, so the getter alone cannot tell "unset" from "set to
  // null".
  EXPECT_TRUE(entry.GetPackResources().is_null());
  // Setting null in code makes the property present and puts it into the output, while reading the
  // same null from JSON, in the last row above, leaves it absent. A record written this way
  // therefore comes back different.
  entry.SetPackResources(nullptr);
  EXPECT_TRUE(entry.HasPackResources());
  EXPECT_EQ(*entry.MarshalJSON(), R"({"packResources":null})");

  CustomModuleRestriction restriction;
  // One property has a value, one is null, and the name properties are not mentioned, which gives
  // the three states a nullable property can be in.
  ASSERT_TRUE(restriction.UnmarshalJSON(R"({"minVersion":3,"maxVersion":null})").has_value());
  EXPECT_EQ(restriction.GetMinVersion(), 3);
  EXPECT_TRUE(restriction.HasMaxVersion());
  // A null pointer together with true means "present and null". Code that looks only at the
  // pointer would take this for an absent property.
  EXPECT_EQ(restriction.GetMaxVersionOk(), (std::pair<const int32_t*, bool>{nullptr, true}));
  EXPECT_FALSE(restriction.HasMinVersionName());
  // Unsetting removes the key altogether, and the call after it makes the other property present
  // as null. The output shows both effects: maxVersion is gone, maxVersionName is null, and
  // minVersion keeps the 3 it was read with.
  restriction.UnsetMaxVersion();
  restriction.SetMaxVersionNameNil();
  EXPECT_EQ(*restriction.MarshalJSON(), R"({"maxVersionName":null,"minVersion":3})");

  CreateGroupResourceRequest group;
  EXPECT_EQ(*group.MarshalJSON(), "{}");
  // Before this call the record writes {}. The false adds the key, so the receiver can tell a
  // deliberate "no" from silence.
  group.SetIsGroup(false);
  EXPECT_EQ(*group.MarshalJSON(), R"({"isGroup":false})");

  MoveResourcesRequest move;
  // An empty list that was set is written as [] and does not count as absent.
  move.SetResourceIds({});
  EXPECT_EQ(*move.MarshalJSON(), R"({"resourceIds":[]})");
}

// A map of records or texts is held by reference: absent answers nullptr, and it can be present
// without a map (written as null). A free-form object is held directly: absent answers an empty
// map.
TEST(DunmorOffRoadRecordsTest, MapsHeldByReferenceOrDirectly) {
  TopologyResourceValidations validations;
  // Nothing was set yet, so there is no map to point to and the flag beside the pointer is false.
  EXPECT_EQ(validations.GetRawFilesOk().first, nullptr);
  EXPECT_FALSE(validations.GetRawFilesOk().second);
  // Empty braces give a present and empty map, written as {}. attributes and layouts were never
  // set but are required, so they are written as null next to it.
  validations.SetRawFiles({});
  EXPECT_EQ(*validations.MarshalJSON(), R"({"attributes":null,"layouts":null,"rawFiles":{}})");
  // This drops the map but not the property: HasRawFiles stays true and the key is written with
  // null. An absent property would leave no key at all.
  validations.SetRawFiles(std::nullopt);
  EXPECT_TRUE(validations.HasRawFiles());
  EXPECT_EQ(*validations.MarshalJSON(), R"({"attributes":null,"layouts":null,"rawFiles":null})");
  // attributes and layouts are given only because the required check would otherwise refuse the
  // text before rawFiles is read. The null state set above is replaced by the map that was read.
  ASSERT_TRUE(validations
                  .UnmarshalJSON(R"({"attributes":[],"layouts":[],)"
                                 R"("rawFiles":{"main.tf":{"content":"x"}}})")
                  .has_value());
  EXPECT_EQ(validations.GetRawFiles().at("main.tf").GetContent(), "x");

  DiscoveryFilters filters;
  EXPECT_EQ(filters.GetTagsOk().first, nullptr);
  // The null for team is accepted as a value of the map; it does not make the reading fail, nor
  // the tags property absent.
  ASSERT_TRUE(filters.UnmarshalJSON(R"({"tags":{"env":["prod","dev"],"team":null}})").has_value());
  EXPECT_EQ(filters.GetTags().at("env"), (std::vector<std::string>{"prod", "dev"}));
  // The new map replaces the old one and is not merged into it: dev is gone from env, and the team
  // key is gone too.
  ASSERT_TRUE(filters.UnmarshalJSON(R"({"tags":{"env":["prod"]}})").has_value());
  EXPECT_EQ(*filters.MarshalJSON(), R"({"tags":{"env":["prod"]}})");
  // Null for the whole property clears the map read before and leaves tags absent, while a null
  // for one of its values, as above, does not.
  ASSERT_TRUE(filters.UnmarshalJSON(R"({"tags":null})").has_value());
  EXPECT_FALSE(filters.HasTags());

  UpdateResourceConnectionRequest update;
  EXPECT_FALSE(update.HasTfVars());
  // The next line follows the pointer, so the test must stop here if it is null. For a map held by
  // reference the same question answers nullptr, as with GetTagsOk above.
  ASSERT_NE(update.GetTfVarsOk().first, nullptr);
  EXPECT_TRUE(update.GetTfVarsOk().first->empty());
  EXPECT_FALSE(update.GetTfVarsOk().second);
  // Null inside a free-form object is data and is kept, however deep it lies: c comes back as
  // null. Only null given for a declared optional property means absent.
  ASSERT_TRUE(
      update.UnmarshalJSON(R"({"configuration":{"a":{"b":[1,{"c":null}]},"d":"e"}})").has_value());
  EXPECT_EQ(*update.MarshalJSON(), R"({"configuration":{"a":{"b":[1,{"c":null}]},"d":"e"}})");
  // Looking at the empty map through GetTfVarsOk, and reading a text without that key, must not
  // make the property present.
  EXPECT_FALSE(update.HasTfVars());
}

// Numbers that free-form values hold are 64-bit floats, whatever JSON wrote them as.
TEST(DunmorOffRoadRecordsTest, NumbersOfAnyValuesAreFloats) {
  // The expected digits are the shortest that lead back to the same float, filled up with zeros
  // where needed. 123456789012345678 comes back as 123456789012345680, and 9007199254740993, which
  // is 2 to the power of 53 plus 1, as 9007199254740992. 100000000000000000001 is written in full
  // as a one with twenty zeros, while 1e23 keeps an exponent. 2.50 and 7.0 lose their trailing
  // zeros, and -0 keeps its sign.
  ExpectReadWrite({
      {ReadWrite<Changes>(), R"({"oldValue":9007199254740993,"newValue":[1e23,2.50]})",
       R"({"newValue":[1e+23,2.5],"oldValue":9007199254740992})"},
      {ReadWrite<TopologyTfVars>(), R"({"default":{"n":100000000000000000001}})",
       R"({"default":{"n":100000000000000000000}})"},
      {ReadWrite<QueryResourcesResponseResult>(),
       R"({"configs":[{"a":1},"t",9007199254740993,null,true]})",
       R"({"configs":[{"a":1},"t",9007199254740992,null,true]})"},
      {ReadWrite<DiscoveryResource>(), R"({"tags":{"n":1e23,"s":"v","b":false,"l":[1],"o":{}}})",
       R"({"tags":{"b":false,"l":[1],"n":1e+23,"o":{},"s":"v"}})"},
      {ReadWrite<SupportedResourceType>(), R"({"packResources":[123456789012345678,1e-7,-0]})",
       R"({"packResources":[123456789012345680,1e-7,-0]})"},
      {ReadWrite<GetGroupSummary200Response>(), R"({"summary":[{"count":7.0}]})",
       R"({"summary":[{"count":7}]})"},
  });
  // Rounding is accepted but leaving the range is not: 1e400 lies beyond the largest 64-bit float,
  // about 1.8e308, and gives an error and not infinity.
  ExpectFailures({
      {Into<Changes>(), R"({"newValue":1e400})",
       "json: cannot unmarshal number 1e400 into record field Changes.newValue of type float64"},
  });
}

// The one record read straight into itself: keys that are missing keep what the record held,
// keys it does not declare are dropped, and it has no additional properties.
TEST(DunmorOffRoadRecordsTest, SnapshotUpdateEntryReadsIntoWhatItHolds) {
  SnapshotUpdateRequest entry;
  // Both values are set before the reading so that the checks below can show what a text leaves
  // alone when it does not mention them.
  entry.SetLabel("before");
  entry.SetDescription("kept");
  // archived is one letter longer than the declared archive, so it is dropped and its false does
  // not overwrite the true. owner is dropped too. The other records here would have kept both keys
  // and written them back.
  ASSERT_TRUE(entry.UnmarshalJSON(R"({"archive":true,"archived":false,"owner":"x"})").has_value());
  EXPECT_EQ(entry.GetLabel(), "before");
  EXPECT_TRUE(entry.GetArchive());
  // The output joins both sources: archive from the text, label and description from the setters.
  // Neither dropped key appears.
  EXPECT_EQ(*entry.MarshalJSON(), R"({"archive":true,"description":"kept","label":"before"})");

  // LABEL fills label without regard to letter case, and as this record keeps no additional
  // properties, the odd spelling is not written a second time. Null removes the description the
  // record held, whereas a missing key would have kept it.
  ASSERT_TRUE(entry.UnmarshalJSON(R"({"LABEL":"after","description":null})").has_value());
  EXPECT_EQ(entry.GetLabel(), "after");
  EXPECT_FALSE(entry.HasDescription());
  // A bare null changes nothing and is not an error, and the empty object after it has no keys to
  // apply. Both are run before the output is checked, so either one clearing the record would
  // show.
  ASSERT_TRUE(entry.UnmarshalJSON("null").has_value());
  ASSERT_TRUE(entry.UnmarshalJSON("{}").has_value());
  // archive was last mentioned three readings ago and is still true, so a caller who wants a clean
  // entry has to start from a new record.
  EXPECT_EQ(*entry.MarshalJSON(), R"({"archive":true,"label":"after"})");

  // Null is accepted but an array is not. The message names the record's type, as for the records
  // that are read in the usual way.
  auto bad = entry.UnmarshalJSON("[]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().What(),
            "json: cannot unmarshal array into value of type SnapshotUpdateRequest");
  // Nothing is required here: a fresh entry writes no keys at all.
  EXPECT_EQ(*SnapshotUpdateRequest().MarshalJSON(), "{}");

  // As the values of the map that relabels snapshots.
  std::map<std::string, SnapshotUpdateRequest> updates;
  // The values of a map read through the general codec follow the same rule for undeclared keys: x
  // is dropped from s1. Each key gets its own entry, so the false for archive in s2 is not carried
  // into s1.
  ASSERT_TRUE(
      runtime::UnmarshalValue(R"({"s1":{"label":"a","x":1},"s2":{"archive":false}})", updates)
          .has_value());
  EXPECT_EQ(*runtime::MarshalValue(updates), R"({"s1":{"label":"a"},"s2":{"archive":false}})");
}

}  // namespace
}  // namespace kelvane::client::dunmor
