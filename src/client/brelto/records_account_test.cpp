// The Brelto records of roles and scopes, tenants and memberships, users and identities, and
// Tessary templates: required checks in their order, failures of nested records and
// enumerations passed up whole, null against absent, snake-case names, and what a record with
// nothing set writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_invite_status.hpp"
#include "client/brelto/model_remove_user_from_org_request.hpp"
#include "client/brelto/model_required_terraform_block.hpp"
#include "client/brelto/model_revoke_invite_response.hpp"
#include "client/brelto/model_role.hpp"
#include "client/brelto/model_role_assignments.hpp"
#include "client/brelto/model_role_create.hpp"
#include "client/brelto/model_scope_info.hpp"
#include "client/brelto/model_share_tessary_with_project_request.hpp"
#include "client/brelto/model_target_compute.hpp"
#include "client/brelto/model_target_compute_metadata.hpp"
#include "client/brelto/model_template_tessary_summary.hpp"
#include "client/brelto/model_tenant.hpp"
#include "client/brelto/model_tenant_creation_request.hpp"
#include "client/brelto/model_tenant_invite_create_request.hpp"
#include "client/brelto/model_tenant_invite_create_response.hpp"
#include "client/brelto/model_tenant_invite_list_response.hpp"
#include "client/brelto/model_tenant_invite_summary.hpp"
#include "client/brelto/model_tenant_invite_update_request.hpp"
#include "client/brelto/model_tenant_membership.hpp"
#include "client/brelto/model_tenant_update_request.hpp"
#include "client/brelto/model_terraform_file_format.hpp"
#include "client/brelto/model_tessary.hpp"
#include "client/brelto/model_update_user_attribute_request.hpp"
#include "client/brelto/model_update_user_org_role_request.hpp"
#include "client/brelto/model_update_users_role_request.hpp"
#include "client/brelto/model_user.hpp"
#include "client/brelto/model_user_core.hpp"
#include "client/brelto/model_user_identity.hpp"
#include "client/brelto/model_valid_scopes.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::ExpectReadWrite;
using runtime::testing::Into;
using runtime::testing::ReadWrite;

// Checks how the Brelto account records read from and write to JSON, mostly through tables of
// record, input and expected text. The failure tables pair an input with the exact message it must
// give, so wording, the property named and the order of checks are all pinned. The read-and-write
// tables give the text a record must produce after reading its input. The later tests build
// records through their setters or read one directly, to see what a plain table row cannot show:
// presence flags, getters and the additional properties. The last test walks the list of allowed
// scope names itself. No state is shared between tests.
TEST(BreltoAccountRecordsTest, RequiredChecksNameTheFirstMissingInOrder) {
  // Two rows that differ by one property fix the order of the checks. A User with only userId
  // lacks both name and scopes and must report name; once name is given, scopes is reported. In
  // the same way, a TemplateTessarySummary without owner and cloudProvider reports owner first.
  ExpectFailures({
      {Into<Role>(), R"({"name":"n","description":"d","scopes":[]})",
       "no value given for required property custom"},
      {Into<ScopeInfo>(), R"({"name":"tessary:read"})",
       "no value given for required property description"},
      // The camel-case spelling is not the record's name.
      {Into<UpdateUsersRoleRequest>(), R"({"userIds":["u"],"role_id":"r"})",
       "no value given for required property user_ids"},
      {Into<Tenant>(), R"({"name":"n","domain":"d","description":"x"})",
       "no value given for required property pointOfContact"},
      {Into<TenantCreationRequest>(), R"({"name":"n","description":"x","pointOfContact":[]})",
       "no value given for required property domain"},
      {Into<TenantMembership>(), R"({"tenantId":"t","userId":"u"})",
       "no value given for required property role"},
      {Into<RemoveUserFromOrgRequest>(), "{}", "no value given for required property user_id"},
      {Into<User>(), R"({"userId":"u","name":"n"})", "no value given for required property scopes"},
      {Into<User>(), R"({"userId":"u"})", "no value given for required property name"},
      {Into<TemplateTessarySummary>(), R"({"tessaryId":"t","name":"n","owner":"o"})",
       "no value given for required property cloudProvider"},
      {Into<TemplateTessarySummary>(), R"({"tessaryId":"t","name":"n"})",
       "no value given for required property owner"},
  });
}

// A nested record or enumeration that fails its reading fails the whole record with its message.
TEST(BreltoAccountRecordsTest, NestedAndEnumerationFailures) {
  // Left open after a trailing comma, so each row adds one more member and the closing brace. The
  // null scopes counts as given, which lets the required checks of User pass and leaves the nested
  // member as the cause of the failure.
  const std::string user = R"({"userId":"u","name":"n","scopes":null,)";
  // A null where an enumeration is expected is treated as the empty text and rejected, which is
  // why those messages start with a space. A null list element behaves like an object with nothing
  // in it: [null] fails on id, while an element holding only an id gets as far as email. The
  // strings joined inside the table live until the call ends, so their c_str() pointers hold for
  // the whole check; moving the table into a variable would leave them dangling.
  ExpectFailures({
      {Into<ScopeInfo>(), R"({"name":"tessary:delete","description":"d"})",
       "tessary:delete is not a valid ValidScopes"},
      {Into<ScopeInfo>(), R"({"name":null,"description":"d"})", " is not a valid ValidScopes"},
      {Into<User>(), (user + R"("userIdentities":[{"id":"i"}]})").c_str(),
       "no value given for required property email"},
      {Into<User>(), (user + R"("userIdentities":[null]})").c_str(),
       "no value given for required property id"},
      {Into<User>(), (user + R"("defaultTenantMembership":{"tenantId":"t","userId":"u"}})").c_str(),
       "no value given for required property role"},
      {Into<UpdateUserOrgRoleRequest>(), R"({"userAssignments":[{"userId":"u"}]})",
       "no value given for required property roleId"},
      {Into<UpdateUserAttributeRequest>(), R"({"disable":true})",
       "json: cannot unmarshal bool into record field UpdateUserAttributeRequest.disable of type "
       "string"},
      {Into<TemplateTessarySummary>(),
       R"({"tessaryId":"t","name":"n","owner":"o","cloudProvider":"k8s"})",
       "k8s is not a valid CloudProvider"},
      {Into<TemplateTessarySummary>(),
       R"({"tessaryId":"t","name":"n","owner":"o","cloudProvider":null})",
       " is not a valid CloudProvider"},
      {Into<TargetComputeMetadata>(), R"({"id":"aws"})", "aws is not a valid TargetCompute"},
      {Into<RequiredTerraformBlock>(), R"({"fileFormat":"JSON"})",
       "JSON is not a valid TerraformFileFormat"},
  });
}

// Output is compact with keys in sorted order at each level, whatever order the input used.
// Undeclared keys are sorted in among the declared ones: locale lands before name, and x after it.
TEST(BreltoAccountRecordsTest, ReadAndWrittenBack) {
  // Null, empty and absent have to stay apart for lists: user_id given as null comes back as null,
  // and [] comes back as []. An optional enumeration given as null is dropped instead, as
  // cloudProvider is beside the id k8s. The joinedAt row keeps its half second and its +02:00
  // offset, so a time must not be converted to UTC on the way through. Enumeration text is matched
  // by case: json passes here, while JSON fails in the test above.
  ExpectReadWrite({
      // A null required flag reads as false; an absent optional stays out.
      {ReadWrite<Role>(), R"({"name":"n","description":"d","custom":null,"scopes":["any:thing"]})",
       R"({"custom":false,"description":"d","name":"n","scopes":["any:thing"]})"},
      {ReadWrite<ScopeInfo>(), R"({"name":"topology:write","description":"d","x":1})",
       R"({"description":"d","name":"topology:write","x":1})"},
      {ReadWrite<UpdateUsersRoleRequest>(), R"({"user_ids":["a","b"],"role_id":"r"})",
       R"({"role_id":"r","user_ids":["a","b"]})"},
      {ReadWrite<Tenant>(), R"({"name":"n","domain":"d","description":"x","pointOfContact":null})",
       R"({"description":"x","domain":"d","name":"n","pointOfContact":null})"},
      {ReadWrite<TenantUpdateRequest>(), "{}", "{}"},
      {ReadWrite<TenantUpdateRequest>(), R"({"rolePrecedence":[]})", R"({"rolePrecedence":[]})"},
      {ReadWrite<TenantUpdateRequest>(), R"({"groupRoleMapping":{"admins":"owner"}})",
       R"({"groupRoleMapping":{"admins":"owner"}})"},
      {ReadWrite<TenantMembership>(), R"({"tenantId":"t","userId":"u","role":"r"})",
       R"({"role":"r","tenantId":"t","userId":"u"})"},
      {ReadWrite<TenantMembership>(),
       R"({"tenantId":"t","userId":"u","role":"r","joinedAt":"2024-05-01T10:00:00.5+02:00"})",
       R"({"joinedAt":"2024-05-01T10:00:00.5+02:00","role":"r","tenantId":"t","userId":"u"})"},
      // Free text, not an invitation status; null reads as the empty text.
      {ReadWrite<RevokeInviteResponse>(), R"({"status":"gone"})", R"({"status":"gone"})"},
      {ReadWrite<RevokeInviteResponse>(), R"({"status":null})", R"({"status":""})"},
      {ReadWrite<RemoveUserFromOrgRequest>(), R"({"user_id":null})", R"({"user_id":null})"},
      {ReadWrite<RemoveUserFromOrgRequest>(), R"({"user_id":[]})", R"({"user_id":[]})"},
      {ReadWrite<User>(), R"({"userId":"u","name":"n","scopes":null,"locale":"de"})",
       R"({"locale":"de","name":"n","scopes":null,"userId":"u"})"},
      {ReadWrite<User>(),
       R"({"userId":"u","name":"n","scopes":[],"externalUserID":"x","userIdentities":[)"
       R"({"id":"i","email":"e","primary":false}],"tenantMemberships":[]})",
       R"({"externalUserID":"x","name":"n","scopes":[],"tenantMemberships":[],)"
       R"("userId":"u","userIdentities":[{"email":"e","id":"i","primary":false}]})"},
      // Only its own three names are declared: the others go into the additional properties.
      {ReadWrite<UpdateUserOrgRoleRequest>(),
       R"({"user_id":["u"],"role_id":"r","userAssignments":[{"userId":"u","roleId":"r"}]})",
       R"({"role_id":"r","userAssignments":[{"roleId":"r","userId":"u"}],"user_id":["u"]})"},
      {ReadWrite<UpdateUserAttributeRequest>(), R"({"disable":"true"})", R"({"disable":"true"})"},
      {ReadWrite<TemplateTessarySummary>(),
       R"({"tessaryId":"t","name":"n","owner":"o","cloudProvider":"civo","labels":["a"]})",
       R"({"cloudProvider":"civo","labels":["a"],"name":"n","owner":"o","tessaryId":"t"})"},
      {ReadWrite<TargetComputeMetadata>(), "{}", "{}"},
      {ReadWrite<TargetComputeMetadata>(), R"({"id":"k8s","cloudProvider":null})",
       R"({"id":"k8s"})"},
      {ReadWrite<RequiredTerraformBlock>(), R"({"fileFormat":"json","fileContents":"a = 1"})",
       R"({"fileContents":"a = 1","fileFormat":"json"})"},
      {ReadWrite<ShareTessaryWithProjectRequest>(), R"({"projectIds":[]})", R"({"projectIds":[]})"},
  });
}

// Members that are written even when unset appear with their empty value, "" for text and null for
// a list such as pointOfContact. Optional members stay out until a setter is called, so a request
// made only of optional members writes {}.
TEST(BreltoAccountRecordsTest, WhatRecordsWithNothingSetWrite) {
  EXPECT_EQ(*UserCore().MarshalJSON(), R"({"email":"","id":"","name":""})");
  EXPECT_EQ(*TemplateTessarySummary().MarshalJSON(),
            R"({"cloudProvider":"","name":"","owner":"","tessaryId":""})");
  EXPECT_EQ(*ShareTessaryWithProjectRequest().MarshalJSON(), "{}");
  EXPECT_EQ(*UpdateUserOrgRoleRequest().MarshalJSON(), "{}");
  EXPECT_EQ(*TenantCreationRequest().MarshalJSON(),
            R"({"authConfig":null,"authType":"","description":"","domain":"","name":"",)"
            R"("pointOfContact":null})");

  TemplateTessarySummary summary;
  // Setting false must still put the flag in the output. Presence is therefore kept apart from the
  // value; leaving out a flag because it equals its default would lose an explicit false.
  summary.SetArchived(false);
  EXPECT_EQ(*summary.MarshalJSON(),
            R"({"archived":false,"cloudProvider":"","name":"","owner":"","tessaryId":""})");
  UserIdentity identity;
  // The optional primary flag is missing here and appears after the setter below, although the
  // value set is false.
  EXPECT_EQ(*identity.MarshalJSON(), R"({"email":"","id":""})");
  identity.SetPrimary(false);
  EXPECT_EQ(*identity.MarshalJSON(), R"({"email":"","id":"","primary":false})");
  UpdateUserOrgRoleRequest role;
  role.SetRoleId("r");
  // The key is written as role_id, and the other two declared members stay out because they were
  // not set.
  EXPECT_EQ(*role.MarshalJSON(), R"({"role_id":"r"})");
}

// Reading rejects unknown enumeration values, but writing passes on whatever a setter stored. A
// caller can thus write text that the same record would refuse to read back.
TEST(BreltoAccountRecordsTest, EncodingChecksNothing) {
  RoleCreate create;
  create.SetName("role 7");  // the documented name pattern is never checked
  create.SetDescription("d");
  EXPECT_EQ(*create.MarshalJSON(), R"({"description":"d","name":"role 7","scopes":null})");
  // Scopes was null above because no list had been set. Once set, the list is written as it
  // stands, even with an entry that is not an allowed scope.
  create.SetScopes({"not:a-scope"});
  EXPECT_EQ(*create.MarshalJSON(),
            R"({"description":"d","name":"role 7","scopes":["not:a-scope"]})");

  ScopeInfo scope;
  // Building a ValidScopes from text does not check it; that is left to IsValid and to reading.
  // The description was not set but is still written, as "".
  scope.SetName(ValidScopes("everything"));
  EXPECT_EQ(*scope.MarshalJSON(), R"({"description":"","name":"everything"})");
  RequiredTerraformBlock block;
  block.SetFileFormat(TerraformFileFormat("yaml"));
  // The unknown format is written unchanged, and fileContents stays out because it was not set.
  EXPECT_EQ(*block.MarshalJSON(), R"({"fileFormat":"yaml"})");
}

TEST(BreltoAccountRecordsTest, DeclaredNamesNeverGoIntoTheAdditionalProperties) {
  UpdateUserOrgRoleRequest request;
  // Five keys go in. Three match declared names exactly; UserId and roleId differ in case or
  // spelling and must be kept as extras, not merged into user_id and role_id.
  ASSERT_TRUE(request
                  .UnmarshalJSON(R"({"user_id":["u"],"role_id":"r","userAssignments":[],)"
                                 R"("UserId":"x","roleId":"y"})")
                  .has_value());
  EXPECT_EQ(request.GetUserId(), std::vector<std::string>{"u"});
  EXPECT_EQ(request.GetRoleId(), "r");
  // An empty list in the input still counts as present.
  ASSERT_TRUE(request.HasUserAssignments());
  // Five keys less the three declared ones leaves two. A count of 5 would mean the declared names
  // had been stored a second time.
  EXPECT_EQ(request.AdditionalProperties.size(), 2u);
  EXPECT_EQ(request.AdditionalProperties.count("UserId"), 1u);
  EXPECT_EQ(request.AdditionalProperties.count("roleId"), 1u);

  Role role;
  ASSERT_TRUE(role.UnmarshalJSON(R"({"name":"n","description":"d","custom":true,"scopes":[]})")
                  .has_value());
  // The input has no id, so the getter falls back to the empty text. Only HasId tells an absent id
  // from one given as "".
  EXPECT_FALSE(role.HasId());
  EXPECT_EQ(role.GetId(), "");
  EXPECT_TRUE(role.AdditionalProperties.empty());
}

TEST(BreltoAccountRecordsTest, RoleAssignmentsAndInvitations) {
  // Ends right after the status key, so each row supplies the status value and the closing brace.
  // The null attributes counts as given and does not stop the reading before status is reached.
  const std::string summary =
      R"({"inviteId":"i","inviteeEmail":"e","attributes":null,"expiresAt":"2024-01-01T00:00:00Z",)"
      R"("createdAt":"2024-01-01T00:00:00Z","status":)";
  // Left open at items in the same way; the row adds the array and the closing brace.
  const std::string page = R"({"limit":1,"offset":0,"total":1,"items":)";
  // The limit 2147483648 is one more than an int32 can hold and must fail, not wrap to a negative
  // number. The item without createdAt shows that a failure inside a list element reaches the
  // caller with its message unchanged.
  ExpectFailures({
      {Into<RoleAssignments>(), R"({"orgUserAssignments":[{"userIds":[]}]})",
       "no value given for required property orgId"},
      {Into<TenantInviteSummary>(), (summary + R"("lost"})").c_str(),
       "lost is not a valid InviteStatus"},
      {Into<TenantInviteSummary>(), (summary + "null}").c_str(), " is not a valid InviteStatus"},
      {Into<TenantInviteCreateResponse>(), R"({"inviteId":"i","status":"Pending","expiresAt":"x"})",
       "Pending is not a valid InviteStatus"},
      {Into<TenantInviteListResponse>(),
       (page + R"([{"inviteId":"i","inviteeEmail":"e","status":"pending","attributes":{},)"
               R"("expiresAt":"2024-01-01T00:00:00Z"}]})")
           .c_str(),
       "no value given for required property createdAt"},
      {Into<TenantInviteListResponse>(), R"({"limit":2147483648,"offset":0,"total":0,"items":[]})",
       "json: cannot unmarshal number 2147483648 into record field TenantInviteListResponse.limit "
       "of type int32"},
      {Into<TenantInviteUpdateRequest>(), "{}", "no value given for required property attributes"},
  });
  // These numbers sit at the edges: 2147483647 is the largest int32 and is accepted for limit, one
  // below the value refused above. The offset 9223372036854775807 is the largest signed 64-bit
  // number and must come back digit for digit. A total of -1 passes too, as reading applies no
  // lower bound of zero.
  ExpectReadWrite({
      {ReadWrite<RoleAssignments>(), "{}", "{}"},
      {ReadWrite<RoleAssignments>(), R"({"directUserAssignments":[]})",
       R"({"directUserAssignments":[]})"},
      // A null attributes record reads as one with nothing set, written back as an empty object.
      {ReadWrite<TenantInviteSummary>(), (summary + R"("revoked"})").c_str(),
       R"({"attributes":{},"createdAt":"2024-01-01T00:00:00Z","expiresAt":"2024-01-01T00:00:00Z",)"
       R"("inviteId":"i","inviteeEmail":"e","status":"revoked"})"},
      {ReadWrite<TenantInviteListResponse>(),
       R"({"limit":2147483647,"offset":9223372036854775807,"total":-1,"items":[]})",
       R"({"items":[],"limit":2147483647,"offset":9223372036854775807,"total":-1})"},
  });
  TenantInviteCreateRequest invite;
  invite.SetInviteeEmail("bob@example.com");
  // Only the address was set, so nothing else is written.
  EXPECT_EQ(*invite.MarshalJSON(), R"({"inviteeEmail":"bob@example.com"})");
  // Reading {} into this request fails because attributes is required; writing an untouched one
  // includes attributes as an empty object.
  EXPECT_EQ(*TenantInviteUpdateRequest().MarshalJSON(), R"({"attributes":{}})");
}

// Every permission name is resource:action, read or write, and none is listed twice.
TEST(BreltoAccountRecordsTest, PermissionNamesAreReadAndWritePairs) {
  // Holds the names already visited, so each new one can be compared with those before it.
  std::vector<std::string_view> seen;
  for (std::string_view scope : ValidScopes::kAllowedValues) {
    const size_t colon = scope.find(':');
    // Has to stop the test here. Without a colon, find returns npos, and npos + 1 wraps round to
    // 0, so the substr below would take the whole name as the action.
    ASSERT_NE(colon, std::string_view::npos) << scope;
    // For tessary:read the colon is at 7, and the text from 8 on is read. Since find stops at the
    // first colon, a name with a second one would leave an action such as b:read and fail the next
    // check.
    const std::string_view action = scope.substr(colon + 1);
    EXPECT_TRUE(action == "read" || action == "write") << scope;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), scope), 0) << scope;
    // Must come after the count, or each name would find itself and be reported as a duplicate.
    seen.push_back(scope);
  }
  // With duplicates and other actions ruled out above, one resource listed with a single action
  // makes the total odd: two full pairs and a lone read give 5.
  EXPECT_EQ(seen.size() % 2, 0u);
  EXPECT_TRUE(ValidScopes("tessary:read").IsValid());
  // Matching is by case, so a capital letter is enough to make a name invalid.
  EXPECT_FALSE(ValidScopes("Tessary:read").IsValid());
}

}  // namespace
}  // namespace kelvane::client::brelto
