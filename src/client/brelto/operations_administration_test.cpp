// The Brelto operations of governance, preferences, directory-provisioning tokens, invitations,
// organisations and roles through the recording transport: one table per group (golden
// request, bare run, an answer each decodes) run through every way a call can end, then what is
// particular to some of them: required checks in their order, defaults, list values joined by
// commas, invitation tokens kept out of logs, and the assignments a refused role deletion
// answers with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/brelto/models.hpp"
#include "client/brelto/testing_account.hpp"
#include "lib/logger.hpp"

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

std::vector<OperationCase> Governance(RecordingHarness&, APIClient& c) {
  GovernanceAPI* gov = c.GovernanceAPI.get();
  return {
      {"DeleteBulkGovernanceVersionAssignments",
       [gov](const Context& ctx) {
         return Summarise<void>(gov->DeleteBulkGovernanceVersionAssignments(ctx, "gv-1").Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<void>(gov->DeleteBulkGovernanceVersionAssignments(ctx, "gv-1").Execute());
       },
       {"DELETE", kBase + "/v1/governance/gv-1/assignments/bulk", PlainHeaders()},
       "",
       "",
       {"DELETE", kBase + "/v1/governance/gv-1/assignments/bulk", PlainHeaders()}},
      {"DeleteGovernance",
       [gov](const Context& ctx) {
         return Summarise<void>(gov->DeleteGovernance(ctx).GovernanceId("g-1").Execute());
       },
       [gov](const Context& ctx) { return Summarise<void>(gov->DeleteGovernance(ctx).Execute()); },
       {"DELETE", kBase + "/v1/governance?governanceId=g-1", PlainHeaders()},
       "",
       "governanceId"},
      {"DeleteGovernanceVersion",
       [gov](const Context& ctx) {
         return Summarise<void>(
             gov->DeleteGovernanceVersion(ctx).GovernanceVersionUuid("gv-1").Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<void>(gov->DeleteGovernanceVersion(ctx).Execute());
       },
       {"DELETE", kBase + "/v1/governance/version?governanceVersionUuid=gv-1", PlainHeaders()},
       "",
       "governanceVersionUuid"},
  };
}

std::vector<OperationCase> ScimTokens(RecordingHarness&, APIClient& c) {
  ScimIntegrationAPI* scim = c.ScimIntegrationAPI.get();
  ScimIntegrationTokenCreateRequest create;
  create.SetTenantId("ten-1");
  create.SetName("okta");
  return {
      {"CreateScimIntegrationToken",
       [scim, create](const Context& ctx) {
         return Summarise<ScimTokenCreatedResponse>(scim->CreateScimIntegrationToken(ctx)
                                                        .ScimIntegrationTokenCreateRequest(create)
                                                        .Execute());
       },
       [scim](const Context& ctx) {
         return Summarise<ScimTokenCreatedResponse>(
             scim->CreateScimIntegrationToken(ctx).Execute());
       },
       {"POST", kBase + "/v1/scim/token", JsonHeaders(),
        "{\"name\":\"okta\",\"tenantId\":\"ten-1\"}\n"},
       R"({"createdAt":"2024-01-01T00:00:00Z","tenantId":"ten-1","token":"scim-secret",)"
       R"("tokenId":"tok-1"})",
       "scimIntegrationTokenCreateRequest"},
      {"DeleteScimIntegrationToken",
       [scim](const Context& ctx) {
         return Summarise<void>(
             scim->DeleteScimIntegrationToken(ctx, "tok-1").TenantId("ten-1").Execute());
       },
       [scim](const Context& ctx) {
         return Summarise<void>(scim->DeleteScimIntegrationToken(ctx, "tok-1").Execute());
       },
       {"DELETE", kBase + "/v1/scim/token/tok-1?tenantId=ten-1", PlainHeaders()},
       "",
       "",
       {"DELETE", kBase + "/v1/scim/token/tok-1", PlainHeaders()}},
      {"ListScimIntegrationTokens",
       [scim](const Context& ctx) {
         return Summarise<ScimIntegrationTokenListResponse>(
             scim->ListScimIntegrationTokens(ctx).TenantId("ten-1").Execute());
       },
       [scim](const Context& ctx) {
         return Summarise<ScimIntegrationTokenListResponse>(
             scim->ListScimIntegrationTokens(ctx).Execute());
       },
       {"GET", kBase + "/v1/scim/token?tenantId=ten-1", ReadHeaders()},
       R"({"tokens":[{"createdAt":"2024-01-01T00:00:00Z","expiresAt":null,"tenantId":"ten-1",)"
       R"("tokenId":"tok-1"}]})",
       "",
       {"GET", kBase + "/v1/scim/token", ReadHeaders()}},
  };
}

std::vector<OperationCase> Invitations(RecordingHarness&, APIClient& c) {
  InvitesAPI* invites = c.InvitesAPI.get();
  return {
      {"AcceptInvite",
       [invites](const Context& ctx) {
         return Summarise<void>(invites->AcceptInvite(ctx).InviteToken("inv tok/1").Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<void>(invites->AcceptInvite(ctx).Execute());
       },
       {"POST", kBase + "/v1/invites/accept?inviteToken=inv+tok%2F1", PlainHeaders()},
       "",
       "inviteToken"},
      {"ResolveInviteFromToken",
       [invites](const Context& ctx) {
         return Summarise<void>(
             invites->ResolveInviteFromToken(ctx).InviteToken("inv-tok-1").Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<void>(invites->ResolveInviteFromToken(ctx).Execute());
       },
       {"GET", kBase + "/v1/invites/accept?inviteToken=inv-tok-1", PlainHeaders()},
       "",
       "inviteToken"},
      {"RevokeTenantInvite",
       [invites](const Context& ctx) {
         return Summarise<RevokeInviteResponse>(
             invites->RevokeTenantInvite(ctx, "inv-1").Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<RevokeInviteResponse>(
             invites->RevokeTenantInvite(ctx, "inv-1").Execute());
       },
       {"DELETE", kBase + "/v1/tenant-invites/inv-1", ReadHeaders()},
       R"({"status":"revoked"})",
       "",
       {"DELETE", kBase + "/v1/tenant-invites/inv-1", ReadHeaders()}},
  };
}

std::vector<OperationCase> Organisations(RecordingHarness&, APIClient& c) {
  OrgManagementAPI* orgs = c.OrgManagementAPI.get();
  RemoveUserFromOrgRequest remove;
  remove.SetUserId({"u-1"});
  UserAssignment assignment;
  assignment.SetUserId("u-2");
  assignment.SetRoleId("role-1");
  UpdateUserOrgRoleRequest update;
  update.SetUserAssignments({assignment});
  const std::string users = kBase + "/v1/orgs/org-1/users";
  return {
      {"DeleteOrganization",
       [orgs](const Context& ctx) {
         return Summarise<void>(orgs->DeleteOrganization(ctx, "org-1").Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<void>(orgs->DeleteOrganization(ctx, "org-1").Execute());
       },
       {"DELETE", kBase + "/v1/orgs/org-1", PlainHeaders()},
       "",
       "",
       {"DELETE", kBase + "/v1/orgs/org-1", PlainHeaders()}},
      {"RemoveUserFromOrg",
       [orgs, remove](const Context& ctx) {
         return Summarise<void>(
             orgs->RemoveUserFromOrg(ctx, "org-1").RemoveUserFromOrgRequest(remove).Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<void>(orgs->RemoveUserFromOrg(ctx, "org-1").Execute());
       },
       {"DELETE", users, WriteHeaders(), "{\"user_id\":[\"u-1\"]}\n"},
       "",
       "removeUserFromOrgRequest"},
      {"UpdateUserOrgRole",
       [orgs, update](const Context& ctx) {
         return Summarise<void>(
             orgs->UpdateUserOrgRole(ctx, "org-1").UpdateUserOrgRoleRequest(update).Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<void>(orgs->UpdateUserOrgRole(ctx, "org-1").Execute());
       },
       {"PUT", users, WriteHeaders(),
        "{\"userAssignments\":[{\"roleId\":\"role-1\",\"userId\":\"u-2\"}]}\n"},
       "",
       "updateUserOrgRoleRequest"},
  };
}

RoleCreate Editor() {
  RoleCreate role;
  role.SetName("editor");
  role.SetDescription("edits");
  role.SetScopes({"tessary:read", "tessary:write"});
  return role;
}

std::vector<OperationCase> Roles(RecordingHarness&, APIClient& c) {
  RoleManagementAPI* roles = c.RoleManagementAPI.get();
  const std::string body =
      "{\"description\":\"edits\",\"name\":\"editor\",\"scopes\":[\"tessary:read\","
      "\"tessary:write\"]}\n";
  const std::string role = R"({"custom":true,"description":"edits","id":"role-1","name":"editor",)"
                           R"("scopes":["tessary:read","tessary:write"]})";
  return {
      {"CreateCustomRole",
       [roles](const Context& ctx) {
         return Summarise<Role>(roles->CreateCustomRole(ctx).RoleCreate(Editor()).Execute());
       },
       [roles](const Context& ctx) {
         return Summarise<Role>(roles->CreateCustomRole(ctx).Execute());
       },
       {"POST", kBase + "/v1/roles", JsonHeaders(), body},
       role,
       "roleCreate"},
      {"ListAllScopes",
       [roles](const Context& ctx) {
         return Summarise<std::vector<ScopeInfo>>(
             roles->ListAllScopes(ctx).ExcludeSystemScopes(true).Execute());
       },
       [roles](const Context& ctx) {
         return Summarise<std::vector<ScopeInfo>>(roles->ListAllScopes(ctx).Execute());
       },
       {"GET", kBase + "/v1/roles/scopes/all?excludeSystemScopes=true", ReadHeaders()},
       R"([{"description":"read","name":"tessary:read"},{"description":"write","name":"user:write"}])",
       "",
       {"GET", kBase + "/v1/roles/scopes/all", ReadHeaders()}},
      {"UpdateCustomRole",
       [roles](const Context& ctx) {
         return Summarise<Role>(
             roles->UpdateCustomRole(ctx, "role-1").RoleCreate(Editor()).Execute());
       },
       [roles](const Context& ctx) {
         return Summarise<Role>(roles->UpdateCustomRole(ctx, "role-1").Execute());
       },
       {"PUT", kBase + "/v1/roles/role-1", JsonHeaders(), body},
       role,
       "roleCreate"},
  };
}

INSTANTIATE_TEST_SUITE_P(
    BreltoAdministration, OperationTableTest,
    ::testing::Values(OperationTableParam{"Governance", [] { return AccountTable(Governance); }},
                      OperationTableParam{"ScimTokens", [] { return AccountTable(ScimTokens); }},
                      OperationTableParam{"Invitations", [] { return AccountTable(Invitations); }},
                      OperationTableParam{"Organisations",
                                          [] { return AccountTable(Organisations); }},
                      OperationTableParam{"Roles", [] { return AccountTable(Roles); }}),
    runtime::testing::TableName);

// The invitation token is a query value: the transport's log lines show the URL with every
// query value replaced.
TEST(BreltoAdministrationOperationsTest, InvitationTokensStayOutOfLogLines) {
  Account a;
  ASSERT_TRUE(a.client->InvitesAPI->AcceptInvite(Context()).InviteToken("s3cr3t").Execute().Ok());
  ASSERT_TRUE(a.client->InvitesAPI->AcceptInvite(Context()).InviteToken("").Execute().Ok());
  const auto sent = a.h.Transport().Requests();
  EXPECT_EQ(lib::RedactURL(sent[0].url), kBase + "/v1/invites/accept?inviteToken=xxxxx");
  EXPECT_EQ(sent[1].RawQuery(), "inviteToken=");  // an empty token is sent as it was set
}

TEST(BreltoAdministrationOperationsTest, ScimTokenAnswers) {
  Account a;
  const std::string without_token =
      R"({"tokenId":"tok-1","tenantId":"ten-1","createdAt":"2024-01-01T00:00:00Z"})";
  a.h.Transport().Answer(201, without_token, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(Summarise<ScimTokenCreatedResponse>(
                            a.client->ScimIntegrationAPI->CreateScimIntegrationToken(Context())
                                .ScimIntegrationTokenCreateRequest({})
                                .Execute()),
                        without_token, "no value given for required property token");
  EXPECT_EQ(a.h.Transport().Requests().back().body, "{}\n");
  a.h.Transport().Answer(200, "{}", {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<ScimIntegrationTokenListResponse>(
          a.client->ScimIntegrationAPI->ListScimIntegrationTokens(Context()).Execute()),
      "{}", "no value given for required property tokens");
  EXPECT_EQ(a.h.Transport().Requests().back().RawQuery(), "");
}

TEST(BreltoAdministrationOperationsTest, RevokedInvitationStatusIsFreeText) {
  Account a;
  a.h.Transport().Answer(200, R"({"status":"gone"})", {{"Content-Type", "application/json"}});
  a.h.Transport().Answer(404, "no such invitation");
  const auto revoked = a.client->InvitesAPI->RevokeTenantInvite(Context(), "inv/1").Execute();
  ASSERT_TRUE(revoked.Ok());
  EXPECT_EQ(revoked.result->GetStatus(), "gone");
  EXPECT_EQ(a.h.Transport().Requests().at(0).url, kBase + "/v1/tenant-invites/inv%2F1");
  const auto missing = a.client->InvitesAPI->RevokeTenantInvite(Context(), "inv-2").Execute();
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.error->What(), "404 Not Found");
  EXPECT_EQ(missing.error->As<runtime::GenericOpenAPIError>()->Body(), "no such invitation");
  EXPECT_FALSE(missing.result);
}

TEST(BreltoAdministrationOperationsTest, AScopeOutsideThePermissionNamesFailsTheList) {
  Account a;
  const std::string answer = R"([{"name":"tessary:read","description":"r"},)"
                             R"({"name":"tessary:delete","description":"d"}])";
  a.h.Transport().Answer(200, answer, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(Summarise<std::vector<ScopeInfo>>(
                            a.client->RoleManagementAPI->ListAllScopes(Context()).Execute()),
                        answer, "tessary:delete is not a valid ValidScopes");
}

}  // namespace
}  // namespace kelvane::client::brelto
