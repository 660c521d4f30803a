// The records of restrictions, policies, violations, scans, permission bundles and resource
// policies: required checks in their order, failures deep inside a report passed up unchanged,
// which failure wins when an object holds several, the snake-case and capitalised wire names,
// null against absent, and the maps held by reference or directly.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/dunmor/model_aws_permission_bundle.hpp"
#include "client/dunmor/model_aws_permission_bundle_upload_request.hpp"
#include "client/dunmor/model_custom_module_restriction.hpp"
#include "client/dunmor/model_custom_resource_source_metadata.hpp"
#include "client/dunmor/model_get_policy_violations_request.hpp"
#include "client/dunmor/model_misconfigurations.hpp"
#include "client/dunmor/model_policy.hpp"
#include "client/dunmor/model_policy_format.hpp"
#include "client/dunmor/model_policy_governance_usage.hpp"
#include "client/dunmor/model_policy_schema.hpp"
#include "client/dunmor/model_policy_violation.hpp"
#include "client/dunmor/model_policy_violation_run_type.hpp"
#include "client/dunmor/model_policy_violations_response.hpp"
#include "client/dunmor/model_remediate_tessary_response.hpp"
#include "client/dunmor/model_resource_iam_diff.hpp"
#include "client/dunmor/model_resource_pack_policy.hpp"
#include "client/dunmor/model_resource_policy_scan_request.hpp"
#include "client/dunmor/model_resource_policy_scan_request_resources_inner.hpp"
#include "client/dunmor/model_resource_restriction_response.hpp"
#include "client/dunmor/model_resource_restrictions.hpp"
#include "client/dunmor/model_resource_restrictions_update.hpp"
#include "client/dunmor/model_scan_custom_resouce_template_request_input_mode.hpp"
#include "client/dunmor/model_scan_custom_resource_template_request.hpp"
#include "client/dunmor/model_scan_custom_resource_template_response.hpp"
#include "client/dunmor/model_scan_result.hpp"
#include "client/dunmor/model_scan_results_response.hpp"
#include "client/dunmor/model_scan_stats.hpp"
#include "client/dunmor/model_scan_stats_policies_inner.hpp"
#include "client/dunmor/model_scan_tool.hpp"
#include "client/dunmor/model_severity.hpp"
#include "client/dunmor/model_tessary_info.hpp"
#include "client/dunmor/model_violation_resource.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::dunmor {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::Into;

// The first missing name in check order, looked for before any value is read.
TEST(DunmorPolicyRecordsTest, RequiredChecksNameTheFirstMissingInOrder) {
  // Each row gives a record, its input and the whole message expected. Two inputs also hold a
  // value that could not be read, createdAt "never" and is_violated "yes", yet the missing name is
  // what gets reported, so the check must run before any value is parsed. {"is_violated":true}
  // lacks both resourceId and tessaryId and only resourceId is named. In the last row
  // resourcePackIds differs from resourcePackIDs in letter case alone, and that is enough to count
  // as missing.
  ExpectFailures({
      {Into<ResourceRestrictionResponse>(), R"({"name":"n"})",
       "no value given for required property id"},
      {Into<ResourceRestrictionResponse>(), R"({"id":"i","createdAt":"never"})",
       "no value given for required property name"},
      // The case-folded spelling fills the property but does not satisfy the check.
      {Into<ResourceRestrictions>(), R"({"Name":"n"})",
       "no value given for required property name"},
      {Into<ViolationResource>(), R"({"is_violated":true})",
       "no value given for required property resourceId"},
      {Into<ViolationResource>(), R"({"resourceId":"r","tessaryId":"t","isViolated":true})",
       "no value given for required property is_violated"},
      {Into<ViolationResource>(), R"({"resourceId":"r","is_violated":"yes"})",
       "no value given for required property tessaryId"},
      {Into<ResourcePackPolicy>(), R"({"name":"n","resourcePackIds":[]})",
       "no value given for required property resourcePackIDs"},
  });
}

// A failure inside a nested record or enumeration reaches the outermost record as it is.
TEST(DunmorPolicyRecordsTest, NestedFailuresPassUpUnchanged) {
  // Mismatch messages name the innermost record and its field, not the path from the outside, so
  // PolicyGovernanceUsage.version appears although ResourceRestrictionResponse was being read. A
  // null list element is read as a record without keys, so it fails that record's first required
  // check: baseId for a custom module, resourceId for a violation's resource. Enumerations compare
  // the text exactly, which is why "Json" and "Files" are refused. The array under
  // permissionBundles is refused as a whole, since that property holds one AwsPermissionBundle
  // rather than a list.
  ExpectFailures({
      {Into<ResourceRestrictions>(), R"({"name":"n","allowedCustomModules":[null]})",
       "no value given for required property baseId"},
      {Into<ResourceRestrictionResponse>(),
       R"({"id":"i","name":"n","governanceConfigurations":[{"version":"1"}]})",
       "json: cannot unmarshal string into record field PolicyGovernanceUsage.version of type "
       "int32"},
      {Into<ResourceRestrictionResponse>(),
       R"({"id":"i","name":"n","customModuleRestrictions":[{"maxVersion":1.5}]})",
       "json: cannot unmarshal number 1.5 into record field CustomModuleRestriction.maxVersion of "
       "type int32"},
      {Into<Policy>(), R"({"severity":"high"})", "high is not a valid Severity"},
      {Into<Policy>(), R"({"policyFormat":"opa"})", "opa is not a valid PolicyFormat"},
      {Into<ResourcePolicyScanRequest>(), R"({"resources":[{}],"policies":[{"format":"Json"}]})",
       "Json is not a valid PolicyFormat"},
      {Into<PolicyViolationsResponse>(),
       R"({"violations":[{"resources":[{"resourceId":"r","is_violated":true}]}]})",
       "no value given for required property tessaryId"},
      {Into<PolicyViolationsResponse>(), R"({"violations":[{"resources":[null]}]})",
       "no value given for required property resourceId"},
      {Into<PolicyViolationsResponse>(), R"({"violations":[{"tessaryInfo":[{"version":1}]}]})",
       "json: cannot unmarshal number 1 into record field TessaryInfo.version of type string"},
      {Into<GetPolicyViolationsRequest>(), R"({"runType":"Static_Analysis"})",
       "Static_Analysis is not a valid PolicyViolationRunType"},
      {Into<ScanResultsResponse>(), R"({"scanResults":[{"id":"s"},{"scanTool":"WIZ"}]})",
       "WIZ is not a valid ScanTool"},
      {Into<ScanCustomResourceTemplateRequest>(), R"({"inputMode":"Files"})",
       "Files is not a valid ScanCustomResouceTemplateRequestInputMode"},
      {Into<ScanCustomResourceTemplateRequest>(),
       R"({"remoteSource":{"metadata":{"branch":["main"]}}})",
       "json: cannot unmarshal array into record field CustomResourceSourceMetadata.branch of type "
       "string"},
      {Into<ScanCustomResourceTemplateResponse>(),
       R"({"results":[{"failedPolicies":[{"runType":"plan"}]}]})",
       "plan is not a valid PolicyViolationRunType"},
      {Into<ScanCustomResourceTemplateResponse>(),
       R"({"results":[{"scanMetadata":{"stats":{"policies":[{"id":1}]}}}]})",
       "json: cannot unmarshal number 1 into record field ScanStatsPoliciesInner.id of type "
       "string"},
      {Into<RemediateTessaryResponse>(), R"({"notFixed":{"k":[{"severity":"low"}]}})",
       "low is not a valid Severity"},
      {Into<RemediateTessaryResponse>(), R"({"fixedPolicies":{"k":{}}})",
       "json: cannot unmarshal object into record field RemediateTessaryResponse.fixedPolicies of "
       "type []Misconfigurations"},
      {Into<AwsPermissionBundleUploadRequest>(), R"({"permissionBundles":[{"id":"b"}]})",
       "json: cannot unmarshal array into value of type AwsPermissionBundle"},
      {Into<AwsPermissionBundle>(), R"({"policy":{"Version":"2012-10-17"}})",
       "json: cannot unmarshal object into record field AwsPermissionBundle.policy of type string"},
  });
}

// A plain mismatch of JSON kind is noted and reading goes on; a failing enumeration, nullable,
// date-time or nested record ends the reading at once. So the enumeration's message wins over an
// earlier mismatch, and of two mismatches the first is returned.
TEST(DunmorPolicyRecordsTest, WhichFailureWins) {
  // In the first row the mismatch on name is only noted, then "low" fails as a Severity and
  // replaces it. With the valid "LOW" nothing ends the reading, so the noted mismatches decide and
  // name comes before version. Month 13 in createdAt beats the object given for rules in the same
  // way. The string given for minVersion ends the reading because that property is nullable, and
  // the empty resource in the last row because it is a nested record.
  ExpectFailures({
      {Into<Policy>(), R"({"name":1,"severity":"low","version":2})", "low is not a valid Severity"},
      {Into<Policy>(), R"({"name":1,"severity":"LOW","version":2})",
       "json: cannot unmarshal number 1 into record field Policy.name of type string"},
      {Into<Policy>(), R"({"rules":{"a":1},"createdAt":"2024-13-01T00:00:00Z"})",
       "parsing time \"2024-13-01T00:00:00Z\" as RFC 3339: month out of range"},
      {Into<CustomModuleRestriction>(), R"({"name":1,"minVersion":"3"})",
       "json: cannot unmarshal string into record field CustomModuleRestriction.minVersion of type "
       "int32"},
      {Into<PolicyViolation>(), R"({"total":1,"failedResourcesCount":"2","resources":[{}]})",
       "no value given for required property resourceId"},
  });
}

// Three kinds of property treat null differently here. A nullable one remembers it as a set value,
// a required one accepts it as being present, and a plain optional one drops it as if the key had
// never been sent. Changing a property from one kind to another therefore changes what is written
// back.
TEST(DunmorPolicyRecordsTest, NullAgainstAbsent) {
  CustomModuleRestriction restriction;
  ASSERT_TRUE(restriction.UnmarshalJSON(R"({"minVersion":3,"maxVersion":null})").has_value());
  EXPECT_EQ(restriction.GetMinVersion(), 3);
  // A null counts as set, so the Has method alone does not promise a value.
  EXPECT_TRUE(restriction.HasMaxVersion());
  // The plain getter answers 0 for null, which looks the same as a real 0. Only the Ok getter
  // tells them apart, with a null pointer beside a true flag.
  EXPECT_EQ(restriction.GetMaxVersion(), 0);
  EXPECT_EQ(restriction.GetMaxVersionOk(), (std::pair<const int32_t*, bool>{nullptr, true}));
  EXPECT_FALSE(restriction.HasMinVersionName());
  // Keys come out in sorted order, not in the order they were read: maxVersion is first here
  // although the input began with minVersion.
  EXPECT_EQ(*restriction.MarshalJSON(), R"({"maxVersion":null,"minVersion":3})");
  // Unset takes the key out of the output altogether, while the Nil setter makes an absent
  // property a written null. The next line shows both effects at once.
  restriction.UnsetMaxVersion();
  restriction.SetMinVersionNameNil();
  EXPECT_EQ(*restriction.MarshalJSON(), R"({"minVersion":3,"minVersionName":null})");

  // Required properties are written whatever they hold; a null one reads as its zero value.
  ViolationResource resource;
  // A fresh record already writes every required key, so the output alone does not show whether
  // anyone filled it in.
  EXPECT_EQ(*resource.MarshalJSON(), R"({"is_violated":false,"resourceId":"","tessaryId":""})");
  // The required check asks only whether the key is there, so the two nulls pass it.
  ASSERT_TRUE(resource.UnmarshalJSON(R"({"resourceId":null,"is_violated":null,"tessaryId":"t"})")
                  .has_value());
  EXPECT_FALSE(resource.GetIsViolated());
  EXPECT_EQ(*resource.MarshalJSON(), R"({"is_violated":false,"resourceId":"","tessaryId":"t"})");

  ScanResultsResponse results;
  // An unset required list is written as null and an empty one as [], so the two remain distinct
  // for whoever receives them.
  EXPECT_EQ(*results.MarshalJSON(), R"({"scanResults":null})");
  results.SetScanResults({});
  EXPECT_EQ(*results.MarshalJSON(), R"({"scanResults":[]})");
  // Reading null discards the empty list set before. The flag in the pair below stays true because
  // the property is required, so callers must test the pointer as well.
  ASSERT_TRUE(results.UnmarshalJSON(R"({"scanResults":null})").has_value());
  EXPECT_EQ(results.GetScanResultsOk(),
            (std::pair<const std::vector<ScanResult>*, bool>{nullptr, true}));

  // An empty list is present and written; null or absent is not.
  ResourceRestrictionsUpdate update;
  EXPECT_EQ(*update.MarshalJSON(), "{}");
  update.SetAllowedCustomModules({});
  EXPECT_EQ(*update.MarshalJSON(), R"({"allowedCustomModules":[]})");
  // The explicit null also clears the empty list that the setter stored above, which is why only
  // resources is left in the output.
  ASSERT_TRUE(update.UnmarshalJSON(R"({"resources":[],"allowedCustomModules":null})").has_value());
  EXPECT_EQ(*update.MarshalJSON(), R"({"resources":[]})");

  // Zero counts are present; a null count is absent.
  ScanStats stats;
  ASSERT_TRUE(stats.UnmarshalJSON(R"({"totalPolicies":0,"lowMatches":null})").has_value());
  EXPECT_FALSE(stats.HasLowMatches());
  EXPECT_EQ(*stats.MarshalJSON(), R"({"totalPolicies":0})");

  // Setters check no enumeration; only reading does.
  ScanResult result;
  // The enumeration's constructor takes any text as well, so a record can write a document that it
  // then refuses to read back. The steps below follow "Wiz" through that round trip.
  result.SetScanTool(ScanTool("Wiz"));
  const std::string written = *result.MarshalJSON();
  EXPECT_EQ(written, R"({"scanTool":"Wiz"})");
  auto read = result.UnmarshalJSON(written);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), "Wiz is not a valid ScanTool");
  // Null skips the enumeration check and leaves the property absent, where the unknown text "Wiz"
  // was an error.
  ASSERT_TRUE(result.UnmarshalJSON(R"({"scanTool":null})").has_value());
  EXPECT_FALSE(result.HasScanTool());
}

// Each record keeps its own spelling of a name; another spelling is kept as an additional
// property, or fills the property too when it differs only in letter case.
TEST(DunmorPolicyRecordsTest, SnakeCaseAndCapitalisedNames) {
  PolicySchema schema;
  ASSERT_TRUE(schema
                  .UnmarshalJSON(R"({"ruleId":"r1","resourceType":"aws_s3_bucket",)"
                                 R"("rule_id":"r2","ownerType":"team","controlIds":{"c":null}})")
                  .has_value());
  EXPECT_EQ(schema.GetRuleId(), "r2");
  EXPECT_FALSE(schema.HasResourceType());
  // The two are ruleId and resourceType. ownerType and controlIds match their properties exactly
  // and are not counted.
  EXPECT_EQ(schema.AdditionalProperties.size(), 2u);
  // Additional properties are merged with the known ones and sorted by byte, so ruleId precedes
  // rule_id because 'I' is lower than '_'. The null inside controlIds survives, as it is a value
  // in a map and not a property of the record.
  EXPECT_EQ(*schema.MarshalJSON(),
            R"({"controlIds":{"c":null},"ownerType":"team","resourceType":"aws_s3_bucket",)"
            R"("ruleId":"r1","rule_id":"r2"})");

  PolicyViolation violation;
  ASSERT_TRUE(violation.UnmarshalJSON(R"({"ruleId":"x","rule_id":"y"})").has_value());
  EXPECT_EQ(violation.GetRuleId(), "y");
  EXPECT_EQ(violation.AdditionalProperties.count("ruleId"), 1u);

  GetPolicyViolationsRequest query;
  query.SetIgnoreTessaryInfo(true);
  query.SetTopologyId({});
  query.SetSeverity({"high", "Low"});
  // The capitalised key sorts first because upper-case letters come before lower-case ones in byte
  // order.
  EXPECT_EQ(*query.MarshalJSON(),
            R"({"IgnoreTessaryInfo":true,"severity":["high","Low"],"topologyId":[]})");
  // Reading replaces the whole record: severity and topologyId, set above, are gone from the next
  // output. The lower-case spelling fills the property and is also kept as an additional one, so
  // the value is written twice. The limit is the largest 32-bit signed integer.
  ASSERT_TRUE(query.UnmarshalJSON(R"({"ignoreTessaryInfo":false,"limit":2147483647})").has_value());
  EXPECT_TRUE(query.HasIgnoreTessaryInfo());
  EXPECT_EQ(*query.MarshalJSON(),
            R"({"IgnoreTessaryInfo":false,"ignoreTessaryInfo":false,"limit":2147483647})");
  // One above the 32-bit maximum is an error; it is neither wrapped nor clamped.
  EXPECT_FALSE(query.UnmarshalJSON(R"({"limit":2147483648})").has_value());
  // 1e2 equals 100, but an integer property does not accept the exponent form.
  EXPECT_FALSE(query.UnmarshalJSON(R"({"offset":1e2})").has_value());

  ResourceIAMDiff diff;
  // ResourceId1 matches exactly and is written once, while resourceId2 matches only by case
  // folding and so comes back under both spellings.
  ASSERT_TRUE(diff.UnmarshalJSON(R"({"ResourceId1":"a","resourceId2":"b",)"
                                 R"("Resource1IAMPolicy":{"Statement":[{"n":1}]}})")
                  .has_value());
  EXPECT_EQ(diff.GetResourceId1(), "a");
  EXPECT_EQ(diff.GetResourceId2(), "b");
  EXPECT_EQ(*diff.MarshalJSON(),
            R"({"Resource1IAMPolicy":{"Statement":[{"n":1}]},"ResourceId1":"a","ResourceId2":"b",)"
            R"("resourceId2":"b"})");

  ResourcePackPolicy pack;
  EXPECT_EQ(*pack.MarshalJSON(), R"({"name":"","resourcePackIDs":null})");
}

// Maps of records, lists and texts are held by reference: present even without a map. Maps of
// free-form values are held directly and answer an empty map while absent; a scan request's
// configuration is held by reference all the same.
TEST(DunmorPolicyRecordsTest, MapsHeldByReferenceOrDirectly) {
  PolicyViolation violation;
  // Passing no map still marks the property as set, and it is written as null.
  violation.SetControlId(std::nullopt);
  EXPECT_TRUE(violation.HasControlId());
  EXPECT_EQ(*violation.MarshalJSON(), R"({"controlId":null})");
  // The record's own output does not restore its state: the written null reads back as absent.
  ASSERT_TRUE(violation.UnmarshalJSON(*violation.MarshalJSON()).has_value());
  EXPECT_FALSE(violation.HasControlId());
  ASSERT_TRUE(violation.UnmarshalJSON(R"({"controlId":{}})").has_value());
  EXPECT_EQ(*violation.MarshalJSON(), R"({"controlId":{}})");

  ScanCustomResourceTemplateRequest request;
  // While absent, a map held by reference gives a null pointer, so it must not be dereferenced
  // before the pointer is tested. Compare the result JSON further down, whose pointer is valid
  // even when the flag is false.
  EXPECT_EQ(request.GetConfigurationOk(),
            (std::pair<const std::map<std::string, runtime::Any>*, bool>{nullptr, false}));
  request.SetConfiguration(std::nullopt);
  EXPECT_TRUE(request.HasConfiguration());
  request.SetFiles({});
  EXPECT_EQ(*request.MarshalJSON(), R"({"configuration":null,"files":{}})");
  // The earlier empty files map disappears too, since reading starts the record afresh.
  ASSERT_TRUE(request.UnmarshalJSON(R"({"configuration":null,"scanTool":"Checkov"})").has_value());
  EXPECT_FALSE(request.HasConfiguration());
  EXPECT_EQ(*request.MarshalJSON(), R"({"scanTool":"Checkov"})");

  ScanResult result;
  EXPECT_FALSE(result.GetResultJsonOk().second);
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(result.GetResultJsonOk().first, nullptr);
  EXPECT_TRUE(result.GetResultJsonOk().first->empty());
  // An empty map that was read is present, unlike the empty map answered while absent, so only the
  // flag separates the two.
  ASSERT_TRUE(result.UnmarshalJSON(R"({"resultJson":{}})").has_value());
  EXPECT_TRUE(result.HasResultJson());
  EXPECT_EQ(*result.MarshalJSON(), R"({"resultJson":{}})");
  ASSERT_TRUE(result.UnmarshalJSON(R"({"resultJson":null})").has_value());
  EXPECT_FALSE(result.HasResultJson());

  RemediateTessaryResponse remediation;
  ASSERT_TRUE(remediation.UnmarshalJSON(R"({"fixedPolicies":{},"notFixed":null})").has_value());
  EXPECT_TRUE(remediation.HasFixedPolicies());
  EXPECT_FALSE(remediation.HasNotFixed());
  EXPECT_EQ(*remediation.MarshalJSON(), R"({"fixedPolicies":{}})");
}

// Free-form values hold every number as a 64-bit float.
TEST(DunmorPolicyRecordsTest, FreeFormNumbersAreSixtyFourBitFloats) {
  // 9007199254740993 is 2^53 + 1, which a 64-bit float cannot hold, so it rounds to
  // 9007199254740992. Negative zero keeps its sign. Whole numbers are written without a decimal
  // point even though they are stored as floats.
  ResourcePolicyScanRequestResourcesInner resource;
  ASSERT_TRUE(resource
                  .UnmarshalJSON(R"({"configuration":{"size":9007199254740993,"tags":[1e23,0.1],)"
                                 R"("nested":{"n":-0}}})")
                  .has_value());
  EXPECT_TRUE(resource.GetConfiguration().at("size").is_number_float());
  EXPECT_EQ(*resource.MarshalJSON(),
            R"({"configuration":{"nested":{"n":-0},"size":9007199254740992,"tags":[1e+23,0.1]}})");

  PolicySchema schema;
  ASSERT_TRUE(schema.UnmarshalJSON(R"({"rules":12345678901234567890})").has_value());
  // The output has just enough digits to identify the stored float, padded with zeros, so the last
  // digits 890 of the input become 000. This number stays in plain digits, while 1e23 above takes
  // an exponent.
  EXPECT_EQ(*schema.MarshalJSON(), R"({"rules":12345678901234567000})");
  // 1e400 is beyond the range of a 64-bit float, and this is an error rather than infinity.
  EXPECT_FALSE(schema.UnmarshalJSON(R"({"rules":[1e400]})").has_value());

  Policy policy;
  // Policy shares the name rules with PolicySchema, but here the property is not free-form: an
  // object is refused, whereas the schema accepted a bare number.
  EXPECT_FALSE(policy.UnmarshalJSON(R"({"rules":{"a":1}})").has_value());
  EXPECT_FALSE(policy.UnmarshalJSON(R"({"version":1})").has_value());
}

}  // namespace
}  // namespace kelvane::client::dunmor
