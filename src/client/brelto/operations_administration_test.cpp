// The Brelto operations of governance, preferences, directory-provisioning tokens, invitations,
// organisations and roles through the recording transport: one table per group (golden
// request, bare run, an answer each decodes) run through every way a call can end, then what is
// particular to some of them: required checks in their order, defaults, list values joined by
// commas, invitation tokens kept out of logs, and the assignments a refused role deletion
// answers with.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/brelto/api_governance.hpp"
#include "client/brelto/api_invites.hpp"
#include "client/brelto/api_org_management.hpp"
#include "client/brelto/api_preferences.hpp"
#include "client/brelto/api_role_management.hpp"
#include "client/brelto/api_scim_integration.hpp"
#include "client/brelto/model_status.hpp"
#include "client/brelto/model_tenant.hpp"
#include "client/brelto/model_user.hpp"
#include "client/brelto/model_user_assignment.hpp"
#include "client/brelto/model_valid_scopes.hpp"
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

// This object answers CreateGovernance on its own and GetGovernance inside brackets, so a change
// here reaches both the single and the list decoding.
const std::string kGovernance =
    R"({"name":"baseline","owner":"ten-1","ownerType":"Tenant","uuid":"g-1"})";
// Stands as the answer of both CreateGovernanceVersion and GetGovernanceVersion, which decode the
// same GovernanceVersion type.
const std::string kVersion =
    R"({"description":"d","name":"baseline","owner":"ten-1","ownerType":"Tenant","version":2,)"
    R"("versionUuid":"gv-1"})";
// One text serves three operations and two types: GetAllGovernanceAssignments and
// GetApplicableGovernanceVersion decode it as GovernanceAssignmentDescriptive,
// GetGovernanceAssignments as GovernanceAssignment. It has to keep what both types need.
const std::string kDescriptive =
    R"({"governanceRules":{},"governanceVersionUuid":"gv-1","ownerType":"User","ownerUuid":"u-1"})";

// Builds the request body that kConfigJson spells out. The two must change together, because the
// recorded body is compared with that text.
GovernanceConfigCreate Config() {
  GovernanceConfigCreate config;
  config.SetOwner("ten-1");
  config.SetOwnerType(OwnerType("Tenant"));
  config.SetName("baseline");
  config.SetDescription("d");
  return config;
}
// Keys stand in alphabetical order, not in the order Config() sets them, and the text ends in a
// newline. The golden bodies of this suite that are not empty all have that trailing newline,
// while the answers fed back do not.
const std::string kConfigJson =
    "{\"description\":\"d\",\"name\":\"baseline\",\"owner\":\"ten-1\",\"ownerType\":\"Tenant\"}\n";

// A list of one owner, the body for both adding and deleting assignments. It serialises to an
// array even for a single entry, as kOwnersJson shows.
std::vector<GovernanceAssignmentCore> Owners() {
  GovernanceAssignmentCore owner;
  owner.SetOwnerUuid("u-1");
  owner.SetOwnerType(OwnerType("User"));
  return {owner};
}
// The text form of Owners(); SetOwnerUuid is called first there, yet ownerType comes first here
// because keys are written alphabetically.
const std::string kOwnersJson = "[{\"ownerType\":\"User\",\"ownerUuid\":\"u-1\"}]\n";

// Each case lists a name, a call with its parameters set, a bare call, the request expected of the
// first call, the answer it decodes, and the name of the first required parameter the bare call
// lacks. Where that name is empty, the bare call does go out, and one more request follows to say
// what it must send. The header helper follows the operation: JsonHeaders for a body and a decoded
// answer, WriteHeaders for a body alone, ReadHeaders for an answer alone, PlainHeaders for
// neither.
std::vector<OperationCase> Governance(RecordingHarness&, APIClient& c) {
  // The lambdas below copy this raw pointer and run after the function has returned, so the client
  // that owns the API object has to outlive the table.
  GovernanceAPI* gov = c.GovernanceAPI.get();
  return {
      {"CreateGovernance",
       [gov](const Context& ctx) {
         // The type needs its brelto:: prefix: inside this unnamed namespace the plain name
         // Governance finds the table function declared above and not the model.
         return Summarise<brelto::Governance>(
             gov->CreateGovernance(ctx).GovernanceConfigCreate(Config()).Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<brelto::Governance>(gov->CreateGovernance(ctx).Execute());
       },
       {"POST", kBase + "/v1/governance", JsonHeaders(), kConfigJson},
       kGovernance,
       "governanceConfigCreate"},
      {"CreateGovernanceAssignments",
       [gov](const Context& ctx) {
         // The version goes into the path as an argument of the call itself, so the bare run still
         // has it and fails on the missing owner list instead.
         return Summarise<void>(gov->CreateGovernanceAssignments(ctx, "gv-1")
                                    .GovernanceAssignmentCore(Owners())
                                    .Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<void>(gov->CreateGovernanceAssignments(ctx, "gv-1").Execute());
       },
       {"POST", kBase + "/v1/governance/gv-1/assignments", WriteHeaders(), kOwnersJson},
       "",
       "governanceAssignmentCore"},
      {"CreateGovernanceVersion",
       [gov](const Context& ctx) {
         // Two parameters are required here, one in the query and one in the body. The bare call
         // lacks both and must name governanceId, the first one checked;
         // GovernanceRequiredChecksInOrderAndOwnerTypeDefaults covers the step after it.
         return Summarise<GovernanceVersion>(gov->CreateGovernanceVersion(ctx)
                                                 .GovernanceId("g-1")
                                                 .GovernanceConfigCreate(Config())
                                                 .Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<GovernanceVersion>(gov->CreateGovernanceVersion(ctx).Execute());
       },
       {"POST", kBase + "/v1/governance/version?governanceId=g-1", JsonHeaders(), kConfigJson},
       kVersion,
       "governanceId"},
      {"DeleteGovernanceAssignment",
       [gov](const Context& ctx) {
         // A DELETE that carries a body: the owners to detach are sent as JSON, with the same
         // headers and the same text as the POST that attaches them. Only the method tells the two
         // requests apart.
         return Summarise<void>(gov->DeleteGovernanceAssignment(ctx, "gv-1")
                                    .GovernanceAssignmentCore(Owners())
                                    .Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<void>(gov->DeleteGovernanceAssignment(ctx, "gv-1").Execute());
       },
       {"DELETE", kBase + "/v1/governance/gv-1/assignments", WriteHeaders(), kOwnersJson},
       "",
       "governanceAssignmentCore"},
      {"GetAllGovernanceAssignments",
       [gov](const Context& ctx) {
         // The filter is set to User because Tenant is what the client sends when nothing is set.
         // With Tenant here, the full and the bare request would be equal and a setter that did
         // nothing would go unnoticed.
         return Summarise<std::vector<GovernanceAssignmentDescriptive>>(
             gov->GetAllGovernanceAssignments(ctx).FilterOwnerType(OwnerType("User")).Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<std::vector<GovernanceAssignmentDescriptive>>(
             gov->GetAllGovernanceAssignments(ctx).Execute());
       },
       {"GET", kBase + "/v1/governance/assignments?filterOwnerType=User", ReadHeaders()},
       "[" + kDescriptive + "]",
       "",
       {"GET", kBase + "/v1/governance/assignments?filterOwnerType=Tenant", ReadHeaders()}},
      {"GetApplicableGovernanceVersion",
       [gov](const Context& ctx) {
         // ownerType has no default in this operation, unlike in GetGovernanceAssignments. The
         // bare call stops at ownerId, which is checked before it.
         return Summarise<GovernanceAssignmentDescriptive>(gov->GetApplicableGovernanceVersion(ctx)
                                                               .OwnerId("u-1")
                                                               .OwnerType(OwnerType("User"))
                                                               .Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<GovernanceAssignmentDescriptive>(
             gov->GetApplicableGovernanceVersion(ctx).Execute());
       },
       {"GET", kBase + "/v1/governance/version/assignment?ownerId=u-1&ownerType=User",
        ReadHeaders()},
       kDescriptive,
       "ownerId"},
      {"GetGovernance",
       [gov](const Context& ctx) {
         // The same path as CreateGovernance, but read with GET and narrowed by two required query
         // values. The answer is a list, hence the brackets around kGovernance.
         return Summarise<std::vector<brelto::Governance>>(
             gov->GetGovernance(ctx).OwnerId("ten-1").OwnerType(OwnerType("Tenant")).Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<std::vector<brelto::Governance>>(gov->GetGovernance(ctx).Execute());
       },
       {"GET", kBase + "/v1/governance?ownerId=ten-1&ownerType=Tenant", ReadHeaders()},
       "[" + kGovernance + "]",
       "ownerId"},
      {"GetGovernanceAssignments",
       [gov](const Context& ctx) {
         // Neither query value is required. Left unset, ownerId is dropped from the URL while
         // ownerType is still sent as Tenant, so the bare request is not free of a query.
         return Summarise<std::vector<GovernanceAssignment>>(
             gov->GetGovernanceAssignments(ctx, "gv-1")
                 .OwnerId("u-1")
                 .OwnerType(OwnerType("User"))
                 .Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<std::vector<GovernanceAssignment>>(
             gov->GetGovernanceAssignments(ctx, "gv-1").Execute());
       },
       {"GET", kBase + "/v1/governance/gv-1/assignments?ownerId=u-1&ownerType=User", ReadHeaders()},
       "[" + kDescriptive + "]",
       "",
       {"GET", kBase + "/v1/governance/gv-1/assignments?ownerType=Tenant", ReadHeaders()}},
      {"GetGovernanceVersion",
       [gov](const Context& ctx) {
         // This lookup names its query value governanceVersionId, whereas DeleteGovernanceVersion
         // on the same path uses governanceVersionUuid. The two names cannot be swapped.
         return Summarise<GovernanceVersion>(
             gov->GetGovernanceVersion(ctx).GovernanceVersionId("gv-1").Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<GovernanceVersion>(gov->GetGovernanceVersion(ctx).Execute());
       },
       {"GET", kBase + "/v1/governance/version?governanceVersionId=gv-1", ReadHeaders()},
       kVersion,
       "governanceVersionId"},
      {"UpdateGovernanceAssignments",
       [gov](const Context& ctx) {
         // The path holds gv-1, the version whose assignments are changed, and the body holds
         // gv-2. Two different values make a mix-up of path and body visible in the golden
         // request.
         GovernanceAssignmentRequired required;
         required.SetGovernanceVersionUuid("gv-2");
         required.SetOwnerType(OwnerType("Tenant"));
         return Summarise<void>(gov->UpdateGovernanceAssignments(ctx, "gv-1")
                                    .GovernanceAssignmentRequired(required)
                                    .Execute());
       },
       [gov](const Context& ctx) {
         return Summarise<void>(gov->UpdateGovernanceAssignments(ctx, "gv-1").Execute());
       },
       {"PUT", kBase + "/v1/governance/gv-1/assignments", WriteHeaders(),
        "{\"governanceVersionUuid\":\"gv-2\",\"ownerType\":\"Tenant\"}\n"},
       "",
       "governanceAssignmentRequired"},
      {"DeleteBulkGovernanceVersionAssignments",
       [gov](const Context& ctx) {
         // Nothing can be left out beyond the path argument, so both runs make the same call and
         // both expected requests are equal.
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
         // The identifier travels in the query, not in the path, so forgetting it would leave a
         // DELETE on the whole collection URL. The required check stops such a call before it is
         // sent.
         return Summarise<void>(gov->DeleteGovernance(ctx).GovernanceId("g-1").Execute());
       },
       [gov](const Context& ctx) { return Summarise<void>(gov->DeleteGovernance(ctx).Execute()); },
       {"DELETE", kBase + "/v1/governance?governanceId=g-1", PlainHeaders()},
       "",
       "governanceId"},
      {"DeleteGovernanceVersion",
       [gov](const Context& ctx) {
         // The query key is governanceVersionUuid, and the same word is expected in the error of
         // the bare call.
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

// The same case layout as in Governance. Two of the operations take the key as part of the path,
// the other two take keys as an optional query value.
std::vector<OperationCase> Preferences(RecordingHarness&, APIClient& c) {
  PreferencesAPI* prefs = c.PreferencesAPI.get();
  // Copied into the lambdas that need it, since this local is gone by the time they run.
  const PreferenceKey key("project.createDefaultProjectOnLogin");
  // The dot in the key needs no escaping in a path, so the URL can be spelled plainly.
  // PreferenceKeysInThePathAndAnswers tries a key that does need it.
  const std::string one = kBase + "/v1/preferences/project.createDefaultProjectOnLogin";
  return {
      {"GetPreferenceDefinitions",
       [prefs](const Context& ctx) {
         // PreferenceKeys takes one ready-made string. The comma in a,b is therefore ordinary text
         // to the client and is escaped to a%2Cb.
         return Summarise<std::vector<PreferenceSchema>>(
             prefs->GetPreferenceDefinitions(ctx).OrgId("org-1").PreferenceKeys("a,b").Execute());
       },
       [prefs](const Context& ctx) {
         return Summarise<std::vector<PreferenceSchema>>(
             prefs->GetPreferenceDefinitions(ctx).Execute());
       },
       {"GET", kBase + "/v1/preferences/definitions?orgId=org-1&preferenceKeys=a%2Cb",
        ReadHeaders()},
       R"([{"key":"topology.addDefaultVariablesAndProviders"}])",
       "",
       {"GET", kBase + "/v1/preferences/definitions", ReadHeaders()}},
      {"GetPreferenceValue",
       [prefs, key](const Context& ctx) {
         // A false that was set is sent as includeAllValues=false, while the bare request has no
         // query at all. An optional flag is thus left out for being unset, not for being false.
         return Summarise<std::vector<Preference>>(
             prefs->GetPreferenceValue(ctx, key).OrgId("org-1").IncludeAllValues(false).Execute());
       },
       [prefs, key](const Context& ctx) {
         return Summarise<std::vector<Preference>>(prefs->GetPreferenceValue(ctx, key).Execute());
       },
       {"GET", one + "?includeAllValues=false&orgId=org-1", ReadHeaders()},
       R"([{"PreferenceKey":"project.createDefaultProjectOnLogin","ownerType":"User",)"
       R"("value":true}])",
       "",
       {"GET", one, ReadHeaders()}},
      {"GetPreferenceValues",
       [prefs](const Context& ctx) {
         // The setters run in one order and the query comes out in another: keys are sorted, so
         // includeAllValues precedes orgId and preferenceKeys. The answer [{}] shows that a
         // preference with no properties still decodes.
         return Summarise<std::vector<Preference>>(prefs->GetPreferenceValues(ctx)
                                                       .OrgId("org-1")
                                                       .PreferenceKeys("a")
                                                       .IncludeAllValues(true)
                                                       .Execute());
       },
       [prefs](const Context& ctx) {
         return Summarise<std::vector<Preference>>(prefs->GetPreferenceValues(ctx).Execute());
       },
       {"GET", kBase + "/v1/preferences?includeAllValues=true&orgId=org-1&preferenceKeys=a",
        ReadHeaders()},
       "[{}]",
       "",
       {"GET", kBase + "/v1/preferences", ReadHeaders()}},
      {"UpdatePreferenceValue",
       [prefs, key](const Context& ctx) {
         // One default-built preference is enough to satisfy the required check and is written as
         // an empty object, giving the body [{}].
         return Summarise<void>(prefs->UpdatePreferenceValue(ctx, key)
                                    .Preference({Preference()})
                                    .OrgId("org-1")
                                    .Execute());
       },
       [prefs, key](const Context& ctx) {
         // orgId stays set so that the missing body is the only reason left for the call to fail.
         return Summarise<void>(prefs->UpdatePreferenceValue(ctx, key).OrgId("org-1").Execute());
       },
       {"PATCH", one + "?orgId=org-1", WriteHeaders(), "[{}]\n"},
       "",
       "preference"},
  };
}

// Tables for tokens differ in one point of their answers: creating one returns the token value,
// listing gives only its identifiers and times.
std::vector<OperationCase> ScimTokens(RecordingHarness&, APIClient& c) {
  ScimIntegrationAPI* scim = c.ScimIntegrationAPI.get();
  // Built once and captured by copy. Name is set after tenantId but comes first in the expected
  // body, as keys are sorted.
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
         // tenantId is optional here: the bare call still goes out, with the same path and no
         // query string, not even a trailing question mark.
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
         // The listed entry has a null expiresAt and no token property, and both have to decode. A
         // missing tokens array does not, as ScimTokenAnswers shows.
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

// Answers GetTenantInvite and UpdateTenantInvite and is also the element of kInvites, so an edit
// here touches every operation that returns an invitation summary or a page of them.
const std::string kInvite =
    R"({"attributes":{},"createdAt":"2024-01-01T00:00:00Z","expiresAt":"2024-02-01T00:00:00Z",)"
    R"("inviteId":"inv-1","inviteeEmail":"bob@example.com","status":"pending"})";
// Has to stay below kInvite: strings at namespace scope in one source file are initialised from
// top to bottom, and this one reads the other while it is being built.
const std::string kInvites = R"({"items":[)" + kInvite + R"(],"limit":5,"offset":10,"total":11})";

// Invitations are reached through two kinds of path: those of a tenant by identifier, and the
// accept path by a token in the query. ListMyTenantInvites has a path of its own under /v1/me.
std::vector<OperationCase> Invitations(RecordingHarness&, APIClient& c) {
  InvitesAPI* invites = c.InvitesAPI.get();
  return {
      {"AcceptInvite",
       [invites](const Context& ctx) {
         // The token contains a space and a slash to exercise query escaping: inv tok/1 becomes
         // inv+tok%2F1. In a path the space would be written %20 instead, as the preference test
         // shows.
         return Summarise<void>(invites->AcceptInvite(ctx).InviteToken("inv tok/1").Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<void>(invites->AcceptInvite(ctx).Execute());
       },
       {"POST", kBase + "/v1/invites/accept?inviteToken=inv+tok%2F1", PlainHeaders()},
       "",
       "inviteToken"},
      {"CreateTenantInvite",
       [invites](const Context& ctx) {
         // The email is the only property set, and it is the only one in the expected body, so
         // unset optional properties of this request are not written.
         TenantInviteCreateRequest invite;
         invite.SetInviteeEmail("bob@example.com");
         return Summarise<TenantInviteCreateResponse>(
             invites->CreateTenantInvite(ctx).TenantInviteCreateRequest(invite).Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<TenantInviteCreateResponse>(invites->CreateTenantInvite(ctx).Execute());
       },
       {"POST", kBase + "/v1/tenant-invites", JsonHeaders(),
        "{\"inviteeEmail\":\"bob@example.com\"}\n"},
       R"({"expiresAt":"2024-02-01T00:00:00Z","inviteId":"inv-1","status":"pending"})",
       "tenantInviteCreateRequest"},
      {"GetTenantInvite",
       [invites](const Context& ctx) {
         // The identifier is part of the path and there is nothing else to set, so both runs and
         // both expected requests agree.
         return Summarise<TenantInviteSummary>(invites->GetTenantInvite(ctx, "inv-1").Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<TenantInviteSummary>(invites->GetTenantInvite(ctx, "inv-1").Execute());
       },
       {"GET", kBase + "/v1/tenant-invites/inv-1", ReadHeaders()},
       kInvite,
       "",
       {"GET", kBase + "/v1/tenant-invites/inv-1", ReadHeaders()}},
      {"ListMyTenantInvites",
       [invites](const Context& ctx) {
         // Limit and offset have client-side defaults that are always sent, 10 and 0, so the full
         // run picks 5 and 10 to differ from both. The status has none and is absent from the bare
         // request.
         return Summarise<TenantInviteListResponse>(invites->ListMyTenantInvites(ctx)
                                                        .Limit(5)
                                                        .Offset(10)
                                                        .Status(InviteStatus("pending"))
                                                        .Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<TenantInviteListResponse>(invites->ListMyTenantInvites(ctx).Execute());
       },
       {"GET", kBase + "/v1/me/tenant-invites?limit=5&offset=10&status=pending", ReadHeaders()},
       kInvites,
       "",
       {"GET", kBase + "/v1/me/tenant-invites?limit=10&offset=0", ReadHeaders()}},
      {"ListTenantInvites",
       [invites](const Context& ctx) {
         return Summarise<TenantInviteListResponse>(
             invites->ListTenantInvites(ctx)
                 .Limit(5)
                 .Offset(10)
                 .Status(InviteStatus("expired"))
                 .InviteeEmails({"a@example.com", "b@example.com"})
                 .ProjectInvites({"proj-1"})
                 .Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<TenantInviteListResponse>(invites->ListTenantInvites(ctx).Execute());
       },
       {"GET",
        kBase + "/v1/tenant-invites?inviteeEmails=a%40example.com%2Cb%40example.com&limit=5"
                "&offset=10&projectInvites=proj-1&status=expired",
        ReadHeaders()},
       kInvites,
       "",
       {"GET", kBase + "/v1/tenant-invites?limit=10&offset=0", ReadHeaders()}},
      {"ResolveInviteFromToken",
       [invites](const Context& ctx) {
         // The URL path is that of AcceptInvite; GET looks the invitation up where POST accepts
         // it. Like AcceptInvite, it decodes no answer and so sends PlainHeaders.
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
         // Unlike most deletions in these tables this one decodes an answer, which is why it is
         // expected to send ReadHeaders.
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
      {"UpdateTenantInvite",
       [invites](const Context& ctx) {
         // A default-built update still writes attributes as an empty object, so the expected body
         // is not a bare pair of braces. That also makes it count as set, and only the bare run
         // fails.
         return Summarise<TenantInviteSummary>(
             invites->UpdateTenantInvite(ctx, "inv-1")
                 .TenantInviteUpdateRequest(TenantInviteUpdateRequest())
                 .Execute());
       },
       [invites](const Context& ctx) {
         return Summarise<TenantInviteSummary>(invites->UpdateTenantInvite(ctx, "inv-1").Execute());
       },
       {"PUT", kBase + "/v1/tenant-invites/inv-1", JsonHeaders(), "{\"attributes\":{}}\n"},
       kInvite,
       "tenantInviteUpdateRequest"},
  };
}

// Four of the operations share the members URL and differ only in method: POST assigns, GET lists,
// DELETE removes and PUT changes roles.
std::vector<OperationCase> Organisations(RecordingHarness&, APIClient& c) {
  OrgManagementAPI* orgs = c.OrgManagementAPI.get();
  RemoveUserFromOrgRequest remove;
  // The setter has a singular name but takes a list, and the JSON key is user_id with an
  // underscore, unlike the camel-case keys of the other bodies here.
  remove.SetUserId({"u-1"});
  UserAssignment assignment;
  // The same assignment goes into both the assigning and the role-changing body, so those two
  // cases expect identical JSON under different methods.
  assignment.SetUserId("u-2");
  assignment.SetRoleId("role-1");
  UpdateUserOrgRoleRequest update;
  update.SetUserAssignments({assignment});
  const std::string users = kBase + "/v1/orgs/org-1/users";
  CreateOrganizationRequest create;
  create.SetName("platform");
  create.SetDescription("d");
  return {
      {"AssignUsersToOrg",
       [orgs, assignment](const Context& ctx) {
         // The request object is built within the lambda from the captured assignment; the other
         // bodies of this table are finished beforehand and captured whole.
         AssignUsersToOrgRequest assign;
         assign.SetUserAssignments({assignment});
         return Summarise<void>(
             orgs->AssignUsersToOrg(ctx, "org-1").AssignUsersToOrgRequest(assign).Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<void>(orgs->AssignUsersToOrg(ctx, "org-1").Execute());
       },
       {"POST", users, WriteHeaders(),
        "{\"userAssignments\":[{\"roleId\":\"role-1\",\"userId\":\"u-2\"}]}\n"},
       "",
       "assignUsersToOrgRequest"},
      {"CreateOrganization",
       [orgs, create](const Context& ctx) {
         return Summarise<Org>(
             orgs->CreateOrganization(ctx).CreateOrganizationRequest(create).Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<Org>(orgs->CreateOrganization(ctx).Execute());
       },
       {"POST", kBase + "/v1/orgs", JsonHeaders(),
        "{\"description\":\"d\",\"name\":\"platform\"}\n"},
       R"({"id":"org-1","name":"platform"})",
       "createOrganizationRequest"},
      {"GetOrganization",
       [orgs](const Context& ctx) {
         return Summarise<Org>(orgs->GetOrganization(ctx, "org-1").Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<Org>(orgs->GetOrganization(ctx, "org-1").Execute());
       },
       {"GET", kBase + "/v1/orgs/org-1", ReadHeaders()},
       R"({"id":"org-1","name":"platform"})",
       "",
       {"GET", kBase + "/v1/orgs/org-1", ReadHeaders()}},
      {"GetOrganizationUsers",
       [orgs](const Context& ctx) {
         return Summarise<std::vector<OrgUser>>(orgs->GetOrganizationUsers(ctx, "org-1").Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<std::vector<OrgUser>>(orgs->GetOrganizationUsers(ctx, "org-1").Execute());
       },
       {"GET", users, ReadHeaders()},
       R"([{"email":"ada@example.com","name":"Ada"},{"email":"bob@example.com","name":"Bob"}])",
       "",
       {"GET", users, ReadHeaders()}},
      {"ListOrganizations",
       [orgs](const Context& ctx) {
         // includeGovernance and includeScopes default to true, so the full run sets them to false
         // to show the default giving way. includeMembers has no default and appears in the URL
         // only because it is set here.
         return Summarise<ListOrganizations200Response>(orgs->ListOrganizations(ctx)
                                                            .Name("plat")
                                                            .IncludeMembers(true)
                                                            .IncludeScopes(false)
                                                            .IncludeGovernance(false)
                                                            .Execute());
       },
       [orgs](const Context& ctx) {
         return Summarise<ListOrganizations200Response>(orgs->ListOrganizations(ctx).Execute());
       },
       {"GET",
        kBase + "/v1/orgs?includeGovernance=false&includeMembers=true&includeScopes=false"
                "&name=plat",
        ReadHeaders()},
       R"({"organizations":[{"id":"org-1","name":"platform"}]})",
       "",
       {"GET", kBase + "/v1/orgs?includeGovernance=true&includeScopes=true", ReadHeaders()}},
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
         // The users to remove travel in the body of the DELETE, so this case expects WriteHeaders
         // even though no answer is decoded.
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

// The role sent by both CreateCustomRole and UpdateCustomRole. The body string in Roles is its
// written form and must follow any change made here.
RoleCreate Editor() {
  RoleCreate role;
  role.SetName("editor");
  role.SetDescription("edits");
  role.SetScopes({"tessary:read", "tessary:write"});
  return role;
}

// Serves as the answer of ListRoleAssignments and as the body of refused deletions. The deletion
// test writes the decoded model back and compares it character by character, so the text must stay
// compact, with its keys in alphabetical order.
const std::string kAssignments =
    R"({"directUserAssignments":["u-1"],"orgUserAssignments":[{"orgId":"org-1",)"
    R"("userIds":["u-2","u-3"]}]})";

// DeleteCustomRole has no case in this table: it decodes the body of one failure status, and
// ARefusedRoleDeletionAnswersWithItsAssignments goes through its endings instead.
std::vector<OperationCase> Roles(RecordingHarness&, APIClient& c) {
  RoleManagementAPI* roles = c.RoleManagementAPI.get();
  // Shared by the create and update cases, which differ in method, path and whether a role
  // identifier is given, but not in what they send.
  const std::string body =
      "{\"description\":\"edits\",\"name\":\"editor\",\"scopes\":[\"tessary:read\","
      "\"tessary:write\"]}\n";
  // The decoded role adds id and custom to what was sent. It is used alone for one role and
  // spliced into an array for ListRoles.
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
         // Each name in this answer has to be one of the known scopes; tessary:read and user:write
         // both are. AScopeOutsideThePermissionNamesFailsTheList shows what an unknown one does.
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
      {"ListRoleAssignments",
       [roles](const Context& ctx) {
         return Summarise<RoleAssignments>(roles->ListRoleAssignments(ctx, "role-1").Execute());
       },
       [roles](const Context& ctx) {
         return Summarise<RoleAssignments>(roles->ListRoleAssignments(ctx, "role-1").Execute());
       },
       {"GET", kBase + "/v1/roles/role-1/assignments", ReadHeaders()},
       kAssignments,
       "",
       {"GET", kBase + "/v1/roles/role-1/assignments", ReadHeaders()}},
      {"ListRoles",
       [roles](const Context& ctx) {
         return Summarise<ListRoles200Response>(roles->ListRoles(ctx).Execute());
       },
       [roles](const Context& ctx) {
         return Summarise<ListRoles200Response>(roles->ListRoles(ctx).Execute());
       },
       {"GET", kBase + "/v1/roles", ReadHeaders()},
       R"({"roles":[)" + role + "]}",
       "",
       {"GET", kBase + "/v1/roles", ReadHeaders()}},
      {"ListScopes",
       [roles](const Context& ctx) {
         // Scopes are plain strings in this answer: anything:goes decodes without complaint, while
         // ListAllScopes would refuse an unknown name.
         return Summarise<ListScopes200Response>(roles->ListScopes(ctx).OrgId("org-1").Execute());
       },
       [roles](const Context& ctx) {
         return Summarise<ListScopes200Response>(roles->ListScopes(ctx).Execute());
       },
       {"GET", kBase + "/v1/roles/scopes?orgId=org-1", ReadHeaders()},
       R"({"scopes":["anything:goes","tessary:read"]})",
       "",
       {"GET", kBase + "/v1/roles/scopes", ReadHeaders()}},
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

// Each parameter holds a lambda rather than a finished table, so a table and the client it points
// into come into being only when the lambda is called. The names become part of the test names,
// for which GoogleTest demands unique, alphanumeric words. A new table function runs only once it
// is listed here.
INSTANTIATE_TEST_SUITE_P(
    BreltoAdministration, OperationTableTest,
    ::testing::Values(OperationTableParam{"Governance", [] { return AccountTable(Governance); }},
                      OperationTableParam{"Preferences", [] { return AccountTable(Preferences); }},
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
  // No answer has been queued, yet the call must succeed: the recording transport replies with a
  // success of its own when nothing is waiting.
  ASSERT_TRUE(a.client->InvitesAPI->AcceptInvite(Context()).InviteToken("s3cr3t").Execute().Ok());
  // Required means set, not filled in. An empty token passes the check that stops the bare call in
  // the table.
  ASSERT_TRUE(a.client->InvitesAPI->AcceptInvite(Context()).InviteToken("").Execute().Ok());
  const auto sent = a.h.Transport().Requests();
  // The value is replaced by a fixed xxxxx and the key stays readable. The token has six
  // characters and the mask five, so not even the length shows through.
  EXPECT_EQ(lib::RedactURL(sent[0].url), kBase + "/v1/invites/accept?inviteToken=xxxxx");
  EXPECT_EQ(sent[1].RawQuery(), "inviteToken=");  // an empty token is sent as it was set
}

// A 201 or 200 whose JSON lacks a required property must end in an error that names the property.
// The requests have gone out by then, so their recorded form can be checked as well.
TEST(BreltoAdministrationOperationsTest, ScimTokenAnswers) {
  Account a;
  // Every property of the creation answer except token. The order of the keys differs from that in
  // the table, which makes no difference to decoding.
  const std::string without_token =
      R"({"tokenId":"tok-1","tenantId":"ten-1","createdAt":"2024-01-01T00:00:00Z"})";
  // The content type has to be given, since decoding is chosen by it; the deletion test shows
  // JSON-expecting calls failing on text/plain.
  a.h.Transport().Answer(201, without_token, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(Summarise<ScimTokenCreatedResponse>(
                            a.client->ScimIntegrationAPI->CreateScimIntegrationToken(Context())
                                .ScimIntegrationTokenCreateRequest({})
                                .Execute()),
                        without_token, "no value given for required property token");
  // The client does not check the properties of a request body: with neither name nor tenantId
  // set, it sends an empty object and leaves the judgement to the server.
  EXPECT_EQ(a.h.Transport().Requests().back().body, "{}\n");
  a.h.Transport().Answer(200, "{}", {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<ScimIntegrationTokenListResponse>(
          a.client->ScimIntegrationAPI->ListScimIntegrationTokens(Context()).Execute()),
      "{}", "no value given for required property tokens");
  EXPECT_EQ(a.h.Transport().Requests().back().RawQuery(), "");
}

// The revocation answer keeps its status as an ordinary string, in contrast to the InviteStatus of
// listed invitations, where an unknown word is a decoding failure.
TEST(BreltoAdministrationOperationsTest, RevokedInvitationStatusIsFreeText) {
  Account a;
  // Queued answers are handed out in order, one per call, so the first call below gets the 200 and
  // the second the 404.
  a.h.Transport().Answer(200, R"({"status":"gone"})", {{"Content-Type", "application/json"}});
  a.h.Transport().Answer(404, "no such invitation");
  const auto revoked = a.client->InvitesAPI->RevokeTenantInvite(Context(), "inv/1").Execute();
  ASSERT_TRUE(revoked.Ok());
  EXPECT_EQ(revoked.result->GetStatus(), "gone");
  // The slash within the identifier is escaped to %2F. Left as it is, inv/1 would become two path
  // segments and address something else.
  EXPECT_EQ(a.h.Transport().Requests().at(0).url, kBase + "/v1/tenant-invites/inv%2F1");
  const auto missing = a.client->InvitesAPI->RevokeTenantInvite(Context(), "inv-2").Execute();
  ASSERT_FALSE(missing.Ok());
  // For a failure status without a model the error text is just the status line. The server's own
  // words remain available through Body().
  EXPECT_EQ(missing.error->What(), "404 Not Found");
  EXPECT_EQ(missing.error->As<runtime::GenericOpenAPIError>()->Body(), "no such invitation");
  // A failed call leaves the result empty, so callers have to check Ok() before they dereference
  // it.
  EXPECT_FALSE(missing.result);
}

// One unknown name spoils the whole answer: tessary:read is valid and comes first, but
// tessary:delete makes the list fail instead of being skipped.
TEST(BreltoAdministrationOperationsTest, AScopeOutsideThePermissionNamesFailsTheList) {
  Account a;
  const std::string answer = R"([{"name":"tessary:read","description":"r"},)"
                             R"({"name":"tessary:delete","description":"d"}])";
  a.h.Transport().Answer(200, answer, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(Summarise<std::vector<ScopeInfo>>(
                            a.client->RoleManagementAPI->ListAllScopes(Context()).Execute()),
                        answer, "tessary:delete is not a valid ValidScopes");
}

// The test has two halves. The first proves that calls with something missing send nothing; the
// second looks at what is sent once the checks pass, so its request indexes start at zero.
TEST(BreltoAdministrationOperationsTest, GovernanceRequiredChecksInOrderAndOwnerTypeDefaults) {
  Account a;
  GovernanceAPI& gov = *a.client->GovernanceAPI;
  struct Case {
    const char* name;
    // Returns only the error, so operations with different result types fit into one table. The
    // lambdas capture gov by reference and are run before this test ends.
    std::function<std::optional<Error>()> run;
    std::string error;
  };
  // For each pair of required parameters one case leaves out both and another only the later,
  // which fixes the order: with nothing set the error names governanceId, and with governanceId
  // set it names governanceConfigCreate.
  const std::vector<Case> cases = {
      {"version without either",
       [&] { return gov.CreateGovernanceVersion(Context()).Execute().error; },
       "governanceId is required and must be specified"},
      {"version without its body",
       [&] { return gov.CreateGovernanceVersion(Context()).GovernanceId("g").Execute().error; },
       "governanceConfigCreate is required and must be specified"},
      {"owners without either", [&] { return gov.GetGovernance(Context()).Execute().error; },
       "ownerId is required and must be specified"},
      {"owners without the type",
       [&] { return gov.GetGovernance(Context()).OwnerId("u").Execute().error; },
       "ownerType is required and must be specified"},
      {"applicable without the type",
       [&] { return gov.GetApplicableGovernanceVersion(Context()).OwnerId("u").Execute().error; },
       "ownerType is required and must be specified"},
  };
  for (const Case& tc : cases) {
    const auto error = tc.run();
    // Has to be an assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(error) << tc.name;
    EXPECT_EQ(error->What(), tc.error) << tc.name;
  }
  // The checks run before anything reaches the transport. The indexes used further down depend on
  // this too.
  EXPECT_TRUE(a.h.Transport().Requests().empty());

  (void)gov.GetGovernanceAssignments(Context(), "gv-1").OwnerId("u-1").Execute();
  (void)gov.GetAllGovernanceAssignments(Context()).FilterOwnerType(OwnerType("Team")).Execute();
  (void)gov.DeleteGovernanceAssignment(Context(), "a/b").GovernanceAssignmentCore({}).Execute();
  // Queued only after the three calls above, which take the transport's default reply. Queued
  // earlier, it would be used up by the first of them.
  a.h.Transport().Answer(200, "", {{"Content-Type", "application/json"}});
  const auto empty =
      gov.GetGovernance(Context()).OwnerId("u").OwnerType(OwnerType("User")).Execute();
  const auto sent = a.h.Transport().Requests();
  // Guards the indexing that follows. Three calls with ignored results and the GetGovernance call
  // make four.
  ASSERT_EQ(sent.size(), 4u);
  // Only ownerId was set; the client filled in ownerType as Tenant.
  EXPECT_EQ(sent[0].RawQuery(), "ownerId=u-1&ownerType=Tenant");
  EXPECT_EQ(sent[1].RawQuery(), "filterOwnerType=Team");  // sent unchecked
  // A path argument is escaped here as well, a/b becoming a%2Fb, so it stays one segment in front
  // of /assignments.
  EXPECT_EQ(sent[2].url, kBase + "/v1/governance/a%2Fb/assignments");
  // An empty owner list counts as set and is sent as an empty array, rather than being reported as
  // a missing parameter.
  EXPECT_EQ(sent[2].body, "[]\n");
  // A 200 with an empty body is a success without a result, even where a list is expected. Callers
  // therefore cannot take Ok() to mean that the result is present.
  ASSERT_TRUE(empty.Ok());
  EXPECT_FALSE(empty.result);

  // The owner type Team, which went out unchecked in a request above, is refused when it comes
  // back in an answer: the value is checked on decoding only.
  const std::string wrong_owner = R"([{"uuid":"g","name":"n","owner":"o","ownerType":"Team"}])";
  a.h.Transport().Answer(200, wrong_owner, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<std::vector<brelto::Governance>>(
          gov.GetGovernance(Context()).OwnerId("u").OwnerType(OwnerType("User")).Execute()),
      wrong_owner, "Team is not a valid OwnerType");
}

// Follows the key into the path, the required list into the body, and an unknown key back out of
// an answer.
TEST(BreltoAdministrationOperationsTest, PreferenceKeysInThePathAndAnswers) {
  Account a;
  PreferencesAPI& prefs = *a.client->PreferencesAPI;
  (void)prefs.GetPreferenceValue(Context(), PreferenceKey("not a/key")).Execute();
  // orgId is set but the list is not, so the call fails before sending. That is why only two
  // requests are recorded for the three calls.
  const auto unset =
      prefs.UpdatePreferenceValue(Context(), PreferenceKey("x")).OrgId("o").Execute();
  ASSERT_FALSE(unset.Ok());
  EXPECT_EQ(unset.error->What(), "preference is required and must be specified");
  // An empty list is a set list. The same call without Preference fails above, while this one goes
  // out with an empty array as its body.
  ASSERT_TRUE(
      prefs.UpdatePreferenceValue(Context(), PreferenceKey("x")).Preference({}).Execute().Ok());
  const auto sent = a.h.Transport().Requests();
  ASSERT_EQ(sent.size(), 2u);
  // Any text can be made into a PreferenceKey and is sent escaped: the space turns into %20 and
  // the slash into %2F. The server, not the client, decides whether the key exists.
  EXPECT_EQ(sent[0].url, kBase + "/v1/preferences/not%20a%2Fkey");
  EXPECT_EQ(sent[1].method, "PATCH");
  EXPECT_EQ(sent[1].body, "[]\n");

  // In an answer the key is held against the known ones, so this single entry fails the decoding
  // although requests accept any key.
  const std::string wrong_key = R"([{"PreferenceKey":"topology.colour"}])";
  a.h.Transport().Answer(200, wrong_key, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<std::vector<Preference>>(prefs.GetPreferenceValues(Context()).Execute()), wrong_key,
      "topology.colour is not a valid PreferenceKey");
}

// Covers explicit zeroes, defaults filled in one at a time, an empty filter list and unknown
// states in both directions.
TEST(BreltoAdministrationOperationsTest, InvitationListsPageAndFilter) {
  Account a;
  InvitesAPI& invites = *a.client->InvitesAPI;
  (void)invites.ListTenantInvites(Context()).Limit(0).Execute();
  (void)invites.ListTenantInvites(Context()).Offset(25).InviteeEmails({}).Execute();
  (void)invites.ListMyTenantInvites(Context()).Status(InviteStatus("lost")).Execute();
  const auto sent = a.h.Transport().Requests();
  ASSERT_EQ(sent.size(), 3u);
  // A limit of 0 that was set is sent as 0 and is not replaced by the default 10; the unset offset
  // still gets its default.
  EXPECT_EQ(sent[0].RawQuery(), "limit=0&offset=0");
  // The empty address list leaves no trace in the query, unlike the empty invitation token, which
  // is sent as an empty value. An empty filter is therefore the same as no filter.
  EXPECT_EQ(sent[1].RawQuery(), "limit=10&offset=25");
  EXPECT_EQ(sent[2].RawQuery(), "limit=10&offset=0&status=lost");  // sent unchecked

  // The same word lost that passes through as a request filter above, now inside an answer, where
  // the status must be a known one. A single bad item fails the whole page.
  const std::string wrong_status = R"({"limit":1,"offset":0,"total":1,"items":[)"
                                   R"({"inviteId":"i","inviteeEmail":"e","status":"lost",)"
                                   R"("attributes":null,"expiresAt":"2024-01-01T00:00:00Z",)"
                                   R"("createdAt":"2024-01-01T00:00:00Z"}]})";
  a.h.Transport().Answer(200, wrong_status, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<TenantInviteListResponse>(invites.ListTenantInvites(Context()).Execute()),
      wrong_status, "lost is not a valid InviteStatus");
  // The operation has no result type, so this JSON is not decoded. The next checks show that the
  // call succeeds and that the text can still be read from the http part of the response.
  a.h.Transport().Answer(200, R"({"status":"pending"})", {{"Content-Type", "application/json"}});
  const auto resolved = invites.ResolveInviteFromToken(Context()).InviteToken("t").Execute();
  ASSERT_TRUE(resolved.Ok());
  EXPECT_EQ(resolved.http->body, R"({"status":"pending"})");
}

TEST(BreltoAdministrationOperationsTest, OrganisationListDefaultsAndMembers) {
  Account a;
  OrgManagementAPI& orgs = *a.client->OrgManagementAPI;
  (void)orgs.ListOrganizations(Context()).IncludeScopes(false).Execute();
  (void)orgs.GetOrganization(Context(), "team/org").Execute();
  const auto sent = a.h.Transport().Requests();
  // Setting one flag does not switch off the default of the other: includeScopes follows the
  // caller, and includeGovernance is still sent as true.
  EXPECT_EQ(sent.at(0).RawQuery(), "includeGovernance=true&includeScopes=false");
  EXPECT_EQ(sent.at(1).url, kBase + "/v1/orgs/team%2Forg");
  // The email is required for each member; the name alone is not enough, and the error names the
  // missing property.
  const std::string without_email = R"([{"name":"Ada"}])";
  a.h.Transport().Answer(200, without_email, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<std::vector<OrgUser>>(orgs.GetOrganizationUsers(Context(), "org-1").Execute()),
      without_email, "no value given for required property email");
}

// A refused deletion (409) carries the role's assignments as the error's model; every other
// failure status leaves the body undecoded.
TEST(BreltoAdministrationOperationsTest, ARefusedRoleDeletionAnswersWithItsAssignments) {
  Account a;
  RoleManagementAPI& roles = *a.client->RoleManagementAPI;
  // One way a deletion can be refused, together with the error text expected and the model
  // expected, if there is one.
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Part of the table because the decoding of a 409 depends on it: with text/plain the call ends
    // in undefined response type instead of the status line.
    std::string content_type;
    // The status line when the body decodes or is not looked at, and the decoder's own message
    // when a 409 body cannot be decoded.
    std::string error;
    std::optional<std::string> model;  // the model written back, absent for none
  };
  // An empty 409 body still gives a model, written back as an empty object, as neither list is
  // required. The organisation entry fails because orgId is required within it. The 404 and 500
  // carry the very body that decodes under 409, so the missing model can only be due to the
  // status.
  const std::vector<Case> cases = {
      {"both lists", 409, kAssignments, "application/json", "409 Conflict", kAssignments},
      {"an empty body", 409, "", "application/json", "409 Conflict", "{}"},
      {"not JSON", 409, "{oops", "application/json",
       "invalid character 'o' looking for beginning of object key string", std::nullopt},
      {"an assignment without its organisation", 409, R"({"orgUserAssignments":[{"userIds":[]}]})",
       "application/json", "no value given for required property orgId", std::nullopt},
      {"plain text", 409, "in use", "text/plain", "undefined response type", std::nullopt},
      {"not found", 404, kAssignments, "application/json", "404 Not Found", std::nullopt},
      {"a server error", 500, kAssignments, "application/json", "500 Internal Server Error",
       std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Queues exactly one answer for the one call of this round, so no answer is left over for the
    // next case.
    a.h.Transport().Answer(tc.status, tc.body, {{"Content-Type", tc.content_type}});
    const auto answer = roles.DeleteCustomRole(Context(), "role-1").Execute();
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.error->What(), tc.error);
    const auto* api = answer.error->As<runtime::GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    // The raw body is kept in every case, including those where decoding failed, so a caller can
    // still show what the server said.
    EXPECT_EQ(api->Body(), tc.body);
    // Compares presence before content. An unexpected model fails here, and the block below can
    // rely on one being there.
    ASSERT_EQ(api->Model().has_value(), tc.model.has_value());
    if (tc.model) {
      // The pointer form of any_cast yields null on a different type instead of throwing, so the
      // next assertion can report it as an ordinary test failure.
      const auto* model = std::any_cast<RoleAssignments>(&api->Model());
      ASSERT_NE(model, nullptr);
      // Writing the model back and comparing the text checks all its fields at once; for the first
      // case the result must equal kAssignments exactly.
      EXPECT_EQ(*model->MarshalJSON(), *tc.model);
    }
  }
  // The successful ending: a 204 has no body, so there is nothing to decode.
  a.h.Transport().Answer(204);
  EXPECT_TRUE(roles.DeleteCustomRole(Context(), "role/1").Execute().Ok());
  // The list also holds the requests of the loop above; the last one belongs to the deletion of
  // role/1.
  const auto sent = a.h.Transport().Requests().back();
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.url, kBase + "/v1/roles/role%2F1");
  // Success returns nothing to decode, yet the request carries ReadHeaders, unlike the other
  // bodiless deletions without a result, which send PlainHeaders. The JSON answer it has to be
  // ready for is that of the 409.
  EXPECT_EQ(sent.headers, ReadHeaders());
  EXPECT_EQ(sent.body, "");
}

}  // namespace
}  // namespace kelvane::client::brelto
