// The account records of organisations and their members, the signed-in user and the listings,
// invitation attributes and preferences, and governances with their versions, rules and
// assignments: required checks in their order, failures deep inside nested records and lists,
// the snake-case and capitalised wire names, free-form preference values, the record read
// straight from its keys, and the rule properties at the top level of a version.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/brelto/model_assign_users_to_org_request.hpp"
#include "client/brelto/model_create_organization_request.hpp"
#include "client/brelto/model_get_me_org.hpp"
#include "client/brelto/model_get_me_response.hpp"
#include "client/brelto/model_governance.hpp"
#include "client/brelto/model_governance_assignment.hpp"
#include "client/brelto/model_governance_assignment_core.hpp"
#include "client/brelto/model_governance_assignment_descriptive.hpp"
#include "client/brelto/model_governance_assignment_required.hpp"
#include "client/brelto/model_governance_config_create.hpp"
#include "client/brelto/model_governance_rules.hpp"
#include "client/brelto/model_governance_version.hpp"
#include "client/brelto/model_governance_version_description.hpp"
#include "client/brelto/model_invite_attributes.hpp"
#include "client/brelto/model_invite_status.hpp"
#include "client/brelto/model_list_organizations200_response.hpp"
#include "client/brelto/model_list_roles200_response.hpp"
#include "client/brelto/model_list_scopes200_response.hpp"
#include "client/brelto/model_list_users201_response.hpp"
#include "client/brelto/model_org.hpp"
#include "client/brelto/model_org_members_inner.hpp"
#include "client/brelto/model_org_user.hpp"
#include "client/brelto/model_org_user_assignment.hpp"
#include "client/brelto/model_org_user_organizations_inner.hpp"
#include "client/brelto/model_owner_type.hpp"
#include "client/brelto/model_precedence_rule.hpp"
#include "client/brelto/model_preference.hpp"
#include "client/brelto/model_preference_key.hpp"
#include "client/brelto/model_preference_schema.hpp"
#include "client/brelto/model_project_assignment.hpp"
#include "client/brelto/model_target_compute.hpp"
#include "client/brelto/model_tenant.hpp"
#include "client/brelto/model_tenant_membership.hpp"
#include "client/brelto/model_terraform_file_format.hpp"
#include "client/brelto/model_tessary.hpp"
#include "client/brelto/model_user.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::ExpectReadWrite;
using runtime::testing::Into;
using runtime::testing::ReadWrite;

// The inputs lean on two kinds of gap: an empty object, which shows the name checked first, and an
// object filled up to one gap, which shows how far the check gets. OrgUser given just an id
// reports name, so its id is not required, whereas OrgMembersInner does demand its id.
TEST(BreltoOrgAndGovernanceRecordsTest, RequiredChecksNameTheFirstMissingInOrder) {
  // Names must match exactly to count as given. "roleId" does not stand in for role_id, "roleUuid"
  // does not stand in for role_uuid, and "Email" does not satisfy email even though it differs in
  // letter case alone. Empty lists do count as given: OrgUserAssignment with "userIds":[] moves
  // past that name and fails on orgId. In the longer rows one required name is left out, as with
  // GovernanceVersion, where everything but version is present. The three assignment records share
  // governanceVersionUuid as their first check, but GovernanceAssignmentCore starts with
  // ownerUuid.
  ExpectFailures({
      {Into<OrgMembersInner>(), "{}", "no value given for required property id"},
      {Into<OrgMembersInner>(), R"({"id":"i","name":"n","email":"e","roleId":"r","scopes":[]})",
       "no value given for required property role_id"},
      {Into<OrgUser>(), R"({"id":"i"})", "no value given for required property name"},
      {Into<OrgUser>(), R"({"name":"n","Email":"e"})",
       "no value given for required property email"},
      {Into<OrgUserOrganizationsInner>(), "{}", "no value given for required property id"},
      {Into<OrgUserAssignment>(), R"({"userIds":[]})",
       "no value given for required property orgId"},
      {Into<OrgUserAssignment>(), R"({"orgId":"o"})",
       "no value given for required property userIds"},
      {Into<CreateOrganizationRequest>(), R"({"description":"d"})",
       "no value given for required property name"},
      {Into<CreateOrganizationRequest>(), R"({"name":"n"})",
       "no value given for required property description"},
      {Into<GetMeResponse>(), "{}", "no value given for required property userId"},
      {Into<GetMeResponse>(), R"({"userId":"u","name":"n"})",
       "no value given for required property scopes"},
      {Into<GetMeOrg>(), "{}", "no value given for required property id"},
      {Into<GetMeOrg>(), R"({"id":"i","name":"n","roleUuid":"r","scopes":[]})",
       "no value given for required property role_uuid"},
      {Into<ProjectAssignment>(), R"({"role":"admin"})",
       "no value given for required property projectId"},
      {Into<GovernanceAssignment>(), "{}",
       "no value given for required property governanceVersionUuid"},
      {Into<GovernanceAssignment>(),
       R"({"governanceVersionUuid":"g","ownerUuid":"o","ownerType":"User"})",
       "no value given for required property governanceRules"},
      {Into<GovernanceAssignmentDescriptive>(), "{}",
       "no value given for required property governanceVersionUuid"},
      {Into<GovernanceAssignmentRequired>(), "{}",
       "no value given for required property governanceVersionUuid"},
      {Into<GovernanceAssignmentRequired>(), R"({"governanceVersionUuid":"g","ownerUuids":[]})",
       "no value given for required property ownerType"},
      {Into<GovernanceAssignmentCore>(), "{}", "no value given for required property ownerUuid"},
      {Into<Governance>(), "{}", "no value given for required property uuid"},
      {Into<Governance>(), R"({"uuid":"u","name":"n","ownerType":"User"})",
       "no value given for required property owner"},
      {Into<GovernanceVersion>(), "{}", "no value given for required property owner"},
      {Into<GovernanceVersion>(),
       R"({"owner":"o","ownerType":"User","name":"n","description":"d","versionUuid":"v"})",
       "no value given for required property version"},
      {Into<GovernanceConfigCreate>(), "{}", "no value given for required property owner"},
      {Into<GovernanceConfigCreate>(), R"({"owner":"o","ownerType":"User","name":"n"})",
       "no value given for required property description"},
  });
}

// A failure inside a nested record, list element or enumeration fails the whole record with
// the nested message as it is.
TEST(BreltoOrgAndGovernanceRecordsTest, NestedFailuresPassUpUnchanged) {
  // Many rows put a valid element before the bad one, so reading must reach the later elements:
  // the second member of Org lacks role_id. A null list element reads as an empty record and fails
  // on its first required name, userId. A null ownerType becomes an empty text, which is no valid
  // enumeration value, so that message begins with a space; the preference key ending in a space
  // gives two spaces in a row for the same reason. A list given for defaultTenantMembership names
  // the record type, not the field. The deepest row fails three levels below Governance.
  ExpectFailures({
      {Into<Org>(),
       R"({"members":[{"id":"1","name":"a","email":"e","role_id":"r","scopes":[]},)"
       R"({"id":"2","name":"b","email":"e","scopes":[]}]})",
       "no value given for required property role_id"},
      {Into<Org>(), R"({"appliedGovernanceVersion":{"OwnerType":"user"}})",
       "user is not a valid OwnerType"},
      {Into<Org>(), R"({"created_at":1700000000})",
       "json: cannot unmarshal number 1700000000 into record field Org.created_at of type "
       "string"},
      {Into<OrgUser>(), R"({"name":"n","email":"e","organizations":[{"id":"o"}]})",
       "no value given for required property role_id"},
      {Into<CreateOrganizationRequest>(),
       R"({"name":"n","description":"d","userAssignments":[{"userId":"u"}]})",
       "no value given for required property roleId"},
      {Into<AssignUsersToOrgRequest>(), R"({"user_id":"u"})",
       "json: cannot unmarshal string into record field AssignUsersToOrgRequest.user_id of type "
       "[]string"},
      {Into<AssignUsersToOrgRequest>(), R"({"userAssignments":[null]})",
       "no value given for required property userId"},
      {Into<GetMeResponse>(),
       R"({"userId":"u","name":"n","scopes":[],"orgs":[{"id":"o","name":"n","scopes":[]}]})",
       "no value given for required property role_uuid"},
      {Into<GetMeResponse>(),
       R"({"userId":"u","name":"n","scopes":[],"activeTenantMembership":{"tenantId":"t",)"
       R"("userId":"u"}})",
       "no value given for required property role"},
      {Into<GetMeResponse>(),
       R"({"userId":"u","name":"n","scopes":[],"userIdentities":[{"id":"i"}]})",
       "no value given for required property email"},
      {Into<GetMeResponse>(), R"({"userId":"u","name":"n","scopes":"read"})",
       "json: cannot unmarshal string into record field GetMeResponse.scopes of type []string"},
      {Into<GetMeResponse>(),
       R"({"userId":"u","name":"n","scopes":[],"defaultTenantMembership":[]})",
       "json: cannot unmarshal array into value of type TenantMembership"},
      {Into<ListOrganizations200Response>(), R"({"organizations":[{},{"members":[{}]}]})",
       "no value given for required property id"},
      {Into<ListRoles200Response>(),
       R"({"roles":[{"name":"a","description":"d","custom":true,"scopes":[]},)"
       R"({"name":"b","description":"d","scopes":[]}]})",
       "no value given for required property custom"},
      {Into<ListUsers201Response>(), R"({"users":[{"name":"n"}]})",
       "no value given for required property email"},
      {Into<InviteAttributes>(), R"({"projectAssignments":[{"projectId":"p"},{"role":"r"}]})",
       "no value given for required property projectId"},
      {Into<Preference>(), R"({"PreferenceKey":"topology.iac.export.helm.exportDirectory "})",
       "topology.iac.export.helm.exportDirectory  is not a valid PreferenceKey"},
      {Into<Preference>(), R"({"ownerType":"tenant"})", "tenant is not a valid OwnerType"},
      {Into<PreferenceSchema>(), R"({"key":"Project.createDefaultProjectOnLogin"})",
       "Project.createDefaultProjectOnLogin is not a valid PreferenceKey"},
      {Into<PreferenceSchema>(), R"({"precedenceRules":[{"ownerType":"User","rank":2.5}]})",
       "json: cannot unmarshal number 2.5 into record field PrecedenceRule.rank of type int32"},
      {Into<PreferenceSchema>(), R"({"precedenceRules":[{"ownerType":"tenant"}]})",
       "tenant is not a valid OwnerType"},
      {Into<GovernanceRules>(), R"({"allowedTargetCompute":["aws-ecs","AWS-ECS"]})",
       "AWS-ECS is not a valid TargetCompute"},
      {Into<GovernanceRules>(), R"({"requiredTerraformBlock":{"fileFormat":"HCL"}})",
       "HCL is not a valid TerraformFileFormat"},
      {Into<GovernanceAssignmentRequired>(),
       R"({"governanceVersionUuid":"g","ownerType":"Tessary","ownerAssignments":[)"
       R"({"ownerUuid":"a","ownerType":"Tessary"},{"ownerUuid":"b"}]})",
       "no value given for required property ownerType"},
      {Into<GovernanceAssignmentCore>(), R"({"ownerUuid":"o","ownerType":null})",
       " is not a valid OwnerType"},
      {Into<GovernanceAssignmentDescriptive>(),
       R"({"governanceVersionUuid":"g","ownerUuid":"o","ownerType":"User","governanceRules":{},)"
       R"("governanceVersionCreatedBy":{"email":"e","name":"n"}})",
       "no value given for required property id"},
      {Into<GovernanceVersion>(),
       R"({"owner":"o","ownerType":"User","name":"n","description":"d","version":1,)"
       R"("versionUuid":"v","createdByUser":{"email":"e","name":"n"}})",
       "no value given for required property id"},
      {Into<GovernanceVersion>(),
       R"({"owner":"o","ownerType":"User","name":"n","description":"d","version":1,)"
       R"("versionUuid":"v","governanceVersionAssignments":[{"governanceVersionUuid":"g",)"
       R"("ownerUuid":"o","ownerType":"User","governanceRules":{"allowedTargetCompute":["x"]}}]})",
       "x is not a valid TargetCompute"},
      {Into<Governance>(),
       R"({"uuid":"u","name":"n","owner":"o","ownerType":"User","versions":[)"
       R"({"owner":"o","ownerType":"User","name":"n","description":"d","version":1,)"
       R"("versionUuid":"v"},{"owner":"o","ownerType":"User","name":"n","description":"d",)"
       R"("version":2}]})",
       "no value given for required property versionUuid"},
      {Into<Governance>(),
       R"({"uuid":"u","name":"n","owner":"o","ownerType":"User","versions":[)"
       R"({"owner":"o","ownerType":"User","name":"n","description":"d","version":1,)"
       R"("versionUuid":"v","governanceVersionAssignments":[{"governanceVersionUuid":"g",)"
       R"("ownerUuid":"o","ownerType":"User"}]}]})",
       "no value given for required property governanceRules"},
      {Into<Governance>(), R"({"uuid":"u","name":"n","owner":"o","ownerType":"Org"})",
       "Org is not a valid OwnerType"},
  });
}

// Null has four outcomes here. An optional list such as roles disappears, a required list such as
// scopes is written back as null, a required text or number becomes empty or zero, and
// appliedGovernanceVersion keeps its null because that property remembers it. An undeclared key
// such as "next" also keeps its null, since its value is stored as it came. A change to how one
// kind of property is read should be checked against all of these.
TEST(BreltoOrgAndGovernanceRecordsTest, ReadAndWrittenBack) {
  // Matching ignores letter case but not underscores or other spelling. externalUserID receives
  // "x" and then "y" from externalUserId, so both keys are written with "y". The date "2024-02-30"
  // does not exist and still passes, as created_at is plain text. False, 0, an empty text and {}
  // are real preference values and must not be mistaken for absent. The precedence rule drops
  // "note", unlike the records around it. In GovernanceVersion the policies written come from the
  // top-level "q"; the nested "p" stays inside an additional property and does not fill the rules.
  ExpectReadWrite({
      // Records without a required check read {} and null as empty.
      {ReadWrite<Org>(), "{}", "{}"},
      {ReadWrite<AssignUsersToOrgRequest>(), "null", "{}"},
      {ReadWrite<ListOrganizations200Response>(), "{}", "{}"},
      {ReadWrite<ListRoles200Response>(), R"({"roles":null})", "{}"},
      {ReadWrite<ListUsers201Response>(), R"({"users":[]})", R"({"users":[]})"},
      {ReadWrite<InviteAttributes>(), "{}", "{}"},
      {ReadWrite<Preference>(), "{}", "{}"},
      {ReadWrite<PreferenceSchema>(), "{}", "{}"},
      {ReadWrite<GovernanceRules>(), "{}", "{}"},
      // created_at is any text, kept unparsed.
      {ReadWrite<Org>(), R"({"created_at":"2024-02-30"})", R"({"created_at":"2024-02-30"})"},
      {ReadWrite<Org>(), R"({"created_at":""})", R"({"created_at":""})"},
      {ReadWrite<Org>(), R"({"appliedGovernanceVersion":null,"id":"o"})",
       R"({"appliedGovernanceVersion":null,"id":"o"})"},
      {ReadWrite<Org>(),
       R"({"appliedGovernanceVersion":{"OwnerType":"Organization","version":2,"x":1}})",
       R"({"appliedGovernanceVersion":{"OwnerType":"Organization","version":2,"x":1}})"},
      // Required lists: null holds no list and is written as null; [] stays [].
      {ReadWrite<OrgMembersInner>(),
       R"({"id":"i","name":"n","email":null,"role_id":"r","scopes":null})",
       R"({"email":"","id":"i","name":"n","role_id":"r","scopes":null})"},
      {ReadWrite<OrgUserAssignment>(), R"({"orgId":"o","userIds":[]})",
       R"({"orgId":"o","userIds":[]})"},
      // Undeclared keys stay with the record that holds them.
      {ReadWrite<OrgUser>(),
       R"({"name":"n","email":"e","organizations":[{"id":"o","role_id":"r","since":1}],"x":2})",
       R"({"email":"e","name":"n","organizations":[{"id":"o","role_id":"r","since":1}],"x":2})"},
      {ReadWrite<AssignUsersToOrgRequest>(),
       R"({"user_id":["a","b"],"role_id":"r","userAssignments":[{"userId":"u","roleId":"r"}]})",
       R"({"role_id":"r","userAssignments":[{"roleId":"r","userId":"u"}],"user_id":["a","b"]})"},
      {ReadWrite<GetMeResponse>(),
       R"({"userId":"u","name":"n","scopes":[],"externalUserID":"x","externalUserId":"y",)"
       R"("orgs":[{"id":"o","name":"n","role_uuid":"r","scopes":["any:thing"],"tenantId":"t"}]})",
       R"({"externalUserID":"y","externalUserId":"y","name":"n","orgs":[{"id":"o","name":"n",)"
       R"("role_uuid":"r","scopes":["any:thing"],"tenantId":"t"}],"scopes":[],"userId":"u"})"},
      {ReadWrite<ListScopes200Response>(), R"({"scopes":["b:write","","A read"],"next":null})",
       R"({"next":null,"scopes":["b:write","","A read"]})"},
      // Preference values are free-form; only null is absent.
      {ReadWrite<Preference>(),
       R"({"PreferenceKey":"project.createDefaultProjectOnLogin","value":false,)"
       R"("defaultValue":0,"ownerType":"User","ownerId":"u"})",
       R"({"PreferenceKey":"project.createDefaultProjectOnLogin","defaultValue":0,)"
       R"("ownerId":"u","ownerType":"User","value":false})"},
      {ReadWrite<Preference>(), R"({"value":{},"defaultValue":""})",
       R"({"defaultValue":"","value":{}})"},
      {ReadWrite<Preference>(), R"({"value":null})", "{}"},
      // The key of a preference travels capitalised: "key" is not its name, while
      // "preferenceKey" fills it and is kept too.
      {ReadWrite<Preference>(), R"({"key":"topology.iac.export.modules.source"})",
       R"({"key":"topology.iac.export.modules.source"})"},
      {ReadWrite<Preference>(), R"({"preferenceKey":"topology.iac.export.modules.source"})",
       R"({"PreferenceKey":"topology.iac.export.modules.source",)"
       R"("preferenceKey":"topology.iac.export.modules.source"})"},
      // A precedence rule keeps its declared keys only.
      {ReadWrite<PreferenceSchema>(),
       R"({"key":"topology.addDefaultVariablesAndProviders","defaultValue":[1,"a"],)"
       R"("precedenceRules":[{"ownerType":"Tenant","rank":1,"note":"n"},{}]})",
       R"({"defaultValue":[1,"a"],"key":"topology.addDefaultVariablesAndProviders",)"
       R"("precedenceRules":[{"ownerType":"Tenant","rank":1},{}]})"},
      {ReadWrite<GovernanceAssignment>(),
       R"({"governanceVersionUuid":"g","ownerUuid":"o","ownerType":"Tessary",)"
       R"("governanceRules":null})",
       R"({"governanceRules":{},"governanceVersionUuid":"g","ownerType":"Tessary",)"
       R"("ownerUuid":"o"})"},
      // Keys inside the rules stay with the rules.
      {ReadWrite<GovernanceAssignment>(),
       R"({"governanceVersionUuid":"g","ownerUuid":"o","ownerType":"User",)"
       R"("governanceRules":{"allowedTargetCompute":["aws-ecs"],"future":true}})",
       R"({"governanceRules":{"allowedTargetCompute":["aws-ecs"],"future":true},)"
       R"("governanceVersionUuid":"g","ownerType":"User","ownerUuid":"o"})"},
      {ReadWrite<GovernanceAssignmentRequired>(),
       R"({"governanceVersionUuid":"g","ownerType":"User","ownerUuids":[]})",
       R"({"governanceVersionUuid":"g","ownerType":"User","ownerUuids":[]})"},
      {ReadWrite<Governance>(),
       R"({"uuid":"u","name":"n","owner":"o","ownerType":"Tenant",)"
       R"("createdAt":"2024-05-06T07:08:09.123Z"})",
       R"({"createdAt":"2024-05-06T07:08:09.123Z","name":"n","owner":"o","ownerType":"Tenant",)"
       R"("uuid":"u"})"},
      // A version holds the rules at its top level; a nested governanceRules object is not
      // one of its names.
      {ReadWrite<GovernanceVersion>(),
       R"({"owner":"o","ownerType":"User","name":"n","description":"d","version":null,)"
       R"("versionUuid":"v","governanceRules":{"customIamPolicies":["p"]},)"
       R"("customIamPolicies":["q"],"requiredTerraformBlock":{"fileFormat":"json"}})",
       R"({"customIamPolicies":["q"],"description":"d","governanceRules":{"customIamPolicies":)"
       R"(["p"]},"name":"n","owner":"o","ownerType":"User","requiredTerraformBlock":{)"
       R"("fileFormat":"json"},"version":0,"versionUuid":"v"})"},
  });
}

// Nothing is read before these first checks, so they show which properties are written without
// being set. Each of them would need valid enumeration texts to be read back, as the empty owner
// types written here fail on reading.
TEST(BreltoOrgAndGovernanceRecordsTest, WhatANewRecordWrites) {
  // The nested rules are required and held from the start, so they appear as {} and not as null.
  EXPECT_EQ(*GovernanceAssignment().MarshalJSON(),
            R"({"governanceRules":{},"governanceVersionUuid":"","ownerType":"","ownerUuid":""})");
  EXPECT_EQ(*GovernanceConfigCreate().MarshalJSON(),
            R"({"description":"","name":"","owner":"","ownerType":""})");
  EXPECT_EQ(*GovernanceVersion().MarshalJSON(),
            R"({"description":"","name":"","owner":"","ownerType":"","version":0,)"
            R"("versionUuid":""})");
  EXPECT_EQ(*Governance().MarshalJSON(), R"({"name":"","owner":"","ownerType":"","uuid":""})");
  // A required list that was never filled is written as null, while the optional orgs and
  // userIdentities are left out. An empty list would be written as [] instead, so the two states
  // stay distinct in the output.
  EXPECT_EQ(*GetMeResponse().MarshalJSON(), R"({"name":"","scopes":null,"userId":""})");
  EXPECT_EQ(*OrgUserAssignment().MarshalJSON(), R"({"orgId":"","userIds":null})");

  GovernanceAssignmentRequired required;
  EXPECT_EQ(*required.MarshalJSON(), R"({"governanceVersionUuid":"","ownerType":""})");
  // The braces make an empty list, and setting it counts as providing the property. Before this
  // call ownerUuids was omitted; after it the key is written as [], so presence does not depend on
  // the list having elements.
  required.SetOwnerUuids({});
  EXPECT_EQ(*required.MarshalJSON(),
            R"({"governanceVersionUuid":"","ownerType":"","ownerUuids":[]})");

  AssignUsersToOrgRequest assign;
  assign.SetRoleId("r");
  EXPECT_EQ(*assign.MarshalJSON(), R"({"role_id":"r"})");
  // This repeats the empty list case for a record without required properties and with a
  // snake-case name. The role set earlier stays in place beside it.
  assign.SetUserId({});
  // The text is saved so that it can be read into a second record and written again. Equal output
  // shows that an empty list survives the round trip and does not turn into an absent one.
  const std::string written = *assign.MarshalJSON();
  EXPECT_EQ(written, R"({"role_id":"r","user_id":[]})");
  AssignUsersToOrgRequest again;
  ASSERT_TRUE(again.UnmarshalJSON(written).has_value());
  EXPECT_EQ(*again.MarshalJSON(), written);

  // Setters check no enumeration; only reading does.
  Preference preference;
  // Wrapping a text in PreferenceKey accepts it unchecked, and writing does not object either. A
  // caller can therefore produce JSON that this same record type refuses to read, so a value from
  // outside needs IsValid() before it is set.
  preference.SetPreferenceKey(PreferenceKey("topology.unknown"));
  EXPECT_EQ(*preference.MarshalJSON(), R"({"PreferenceKey":"topology.unknown"})");
  // The record read into is a temporary, as just the outcome matters. Checking has_value() with an
  // assertion first stops the test before error() is called on a result that holds no error.
  auto read = Preference().UnmarshalJSON(*preference.MarshalJSON());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), "topology.unknown is not a valid PreferenceKey");
  // Validity is exact: neither an empty text nor a capital first letter is accepted, although
  // "expired" is.
  EXPECT_FALSE(InviteStatus("").IsValid());
  EXPECT_FALSE(InviteStatus("Expired").IsValid());
  EXPECT_TRUE(InviteStatus("expired").IsValid());
}

TEST(BreltoOrgAndGovernanceRecordsTest, NestedRecordsAreHeldAsCopies) {
  Org org;
  // An explicit null counts as present, yet the getter returns an empty record for it and gives no
  // hint of the null. Code that must tell null, absent and empty apart has to look at more than
  // the getter's value.
  ASSERT_TRUE(org.UnmarshalJSON(R"({"appliedGovernanceVersion":null})").has_value());
  EXPECT_TRUE(org.HasAppliedGovernanceVersion());
  EXPECT_EQ(*org.GetAppliedGovernanceVersion().MarshalJSON(), "{}");
  // Reading {} must clear the null remembered from the reading before, or the record would go on
  // writing a property that the latest input did not contain.
  ASSERT_TRUE(org.UnmarshalJSON("{}").has_value());
  EXPECT_FALSE(org.HasAppliedGovernanceVersion());
  GovernanceVersionDescription applied;
  applied.SetName("g");
  org.SetAppliedGovernanceVersion(applied);
  // The local description changes to "h" after the call, and the written text must still say "g".
  applied.SetName("h");
  EXPECT_EQ(*org.MarshalJSON(), R"({"appliedGovernanceVersion":{"name":"g"}})");
  // Setting nil replaces the stored description but leaves the property present, so the key is
  // written with null. Unset, called next, removes the key altogether. Sending null and sending
  // nothing are different messages, which is why both calls exist and neither can replace the
  // other.
  org.SetAppliedGovernanceVersionNil();
  EXPECT_EQ(*org.MarshalJSON(), R"({"appliedGovernanceVersion":null})");
  org.UnsetAppliedGovernanceVersion();
  EXPECT_EQ(*org.MarshalJSON(), "{}");

  GetMeResponse me;
  EXPECT_FALSE(me.HasDefaultTenantMembership());
  // The getter gives a default membership when none is held. It writes three keys with empty texts
  // because they are required in that record, unlike the governance description above, which has
  // nothing to write and gives {}. The user record itself is not changed into holding one.
  EXPECT_EQ(*me.GetDefaultTenantMembership().MarshalJSON(),
            R"({"role":"","tenantId":"","userId":""})");
  TenantMembership membership;
  membership.SetTenantId("t");
  me.SetDefaultTenantMembership(membership);
  // The user record must keep tenant "t" from the moment of the call. The empty role and userId
  // are written too, since setting one property does not remove the other required ones.
  membership.SetTenantId("other");
  EXPECT_EQ(*me.MarshalJSON(),
            R"({"defaultTenantMembership":{"role":"","tenantId":"t","userId":""},"name":"",)"
            R"("scopes":null,"userId":""})");

  // A failed reading keeps what the record held.
  ASSERT_TRUE(me.UnmarshalJSON(R"({"userId":"u","name":"n","scopes":["s"]})").has_value());
  // The outer values are all acceptable, and the failure comes late, from the empty organisation
  // without an id. If values were stored as they were read, "v" and the empty scopes would already
  // have replaced the old ones; the checks below expect "u" and "s" to be untouched.
  ASSERT_FALSE(me.UnmarshalJSON(R"({"userId":"v","name":"m","scopes":[],"orgs":[{}]})"));
  EXPECT_EQ(me.GetUserId(), "u");
  EXPECT_EQ(me.GetScopes(), std::vector<std::string>{"s"});
  // The membership set earlier was cleared by the successful reading, whose text did not name it,
  // and the failed reading did not bring it back.
  EXPECT_FALSE(me.HasDefaultTenantMembership());

  GovernanceRules rules;
  rules.SetCustomIamPolicies({"p"});
  GovernanceAssignment assignment;
  assignment.SetGovernanceRules(rules);
  // The first half of the pair points to the rules held by the assignment. It may be followed
  // without a null check here because the rules were set just before, and the policies inside must
  // have come along with the copy.
  EXPECT_EQ(assignment.GetGovernanceRulesOk().first->GetCustomIamPolicies(),
            std::vector<std::string>{"p"});
}

}  // namespace
}  // namespace kelvane::client::brelto
