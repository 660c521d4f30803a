// The Brelto operations of health, labels, source control, troubleshooting, tenants, API keys,
// sign-in and users through the recording transport: one table per group (golden request, bare
// run, an answer each decodes) run through every way a call can end, then what is particular to
// some of them: the multipart report and its attachments, required checks in their order,
// irregular query names, HEAD, and answers that are never decoded.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/brelto/api_api_key.hpp"
#include "client/brelto/api_authentication.hpp"
#include "client/brelto/api_health.hpp"
#include "client/brelto/api_labels.hpp"
#include "client/brelto/api_scm_connector.hpp"
#include "client/brelto/api_tenant_management.hpp"
#include "client/brelto/api_troubleshooting.hpp"
#include "client/brelto/api_users.hpp"
#include "client/brelto/model_token_type.hpp"
#include "client/brelto/testing_account.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::ExpectDecodingFailure;
using runtime::testing::OperationCase;
using runtime::testing::OperationTableParam;
using runtime::testing::OperationTableTest;
using runtime::testing::RecordingHarness;
using runtime::testing::SentPart;
using runtime::testing::Summarise;
using testing::Account;
using testing::AccountTable;
using testing::Headers;
using testing::JsonHeaders;
using testing::kAgent;
using testing::kBase;
using testing::PlainHeaders;
using testing::ReadHeaders;
using testing::WriteHeaders;

// The map answer of the tenant's sign-in settings.
using AuthSettings = std::map<std::string, std::optional<std::vector<AuthMetadata>>>;

const std::string kSettingsJson =
    "{\"apiKeyName\":\"ci\",\"description\":\"CI \\u0026 builds\","
    "\"ttl\":\"2025-01-01T00:00:00Z\"}\n";
// The answer shared by the create, paired create and regenerate cases. It includes apiKey, without
// which ApiKeyInfo does not decode, as ApiKeyAnswers checks.
const std::string kKeyInfo =
    R"({"apiKey":"key-text","apiKeyName":"ci","createdAt":"2024-01-01T00:00:00Z",)"
    R"("description":"CI","sessionType":"apiKey","ttl":"2025-01-01T00:00:00Z"})";

// Returns a fresh value on each call, so a test can alter its copy without touching the others.
// The ampersand in the description is there to exercise the escaping seen in kSettingsJson.
ApiKeySettings Settings() {
  ApiKeySettings settings;
  settings.SetApiKeyName("ci");
  settings.SetDescription("CI & builds");
  // The parse result is dereferenced unchecked, which holds because the literal is a valid RFC
  // 3339 time.
  settings.SetTtl(*runtime::ParseRFC3339("2025-01-01T00:00:00Z"));
  return settings;
}

// Each row gives a name, a full run, a bare run without optional or required setters, the request
// the full run must send, an answer to decode, and then either the parameter the bare run is
// missing or, after an empty name, the request the bare run sends. The lambdas hold the harness
// and client by reference, so both must outlive the returned table.
std::vector<OperationCase> SmallServices(RecordingHarness& h, APIClient& c) {
  // Spelled out here because only the report is sent as multipart. The boundary is written as a
  // placeholder, not as literal text.
  const Headers multipart = {{"Content-Type", "multipart/form-data; boundary={boundary}"},
                             {"User-Agent", kAgent}};
  return {
      {"GetHealth",
       [&c](const Context& ctx) {
         // The operation takes no parameters, so the full and bare runs are the same call and
         // expect the same request.
         return Summarise<runtime::AnyMap>(c.HealthAPI->GetHealth(ctx).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<runtime::AnyMap>(c.HealthAPI->GetHealth(ctx).Execute());
       },
       {"GET", kBase + "/v1/health", ReadHeaders()},
       R"({"status":"ok"})",
       "",
       {"GET", kBase + "/v1/health", ReadHeaders()}},
      {"CreateLabel",
       [&c](const Context& ctx) {
         // Both values travel in the query although this is a POST. The space in "team a" is
         // written as a plus sign there, giving label=team+a.
         return Summarise<void>(
             c.LabelsAPI->CreateLabel(ctx).Label("team a").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         // The label is required, so this run names it as missing and the row has no bare request.
         return Summarise<void>(c.LabelsAPI->CreateLabel(ctx).Execute());
       },
       {"POST", kBase + "/v1/labels?label=team+a&orgId=org-1", PlainHeaders()},
       "",
       "label"},
      {"GetFilteredLabels",
       [&c](const Context& ctx) {
         // Q is set before OrgId, yet the expected query has orgId first: parameters are ordered
         // by name, not by the order of the setter calls.
         return Summarise<std::vector<std::string>>(
             c.LabelsAPI->GetFilteredLabels(ctx).Q("te").OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         // Both filters are optional. With neither set, the URL ends at the path without a
         // question mark.
         return Summarise<std::vector<std::string>>(c.LabelsAPI->GetFilteredLabels(ctx).Execute());
       },
       {"GET", kBase + "/v1/labels?orgId=org-1&q=te", ReadHeaders()},
       R"(["team-a","team-b"])",
       "",
       {"GET", kBase + "/v1/labels", ReadHeaders()}},
      {"PostTroubleshooting",
       [&c, &h](const Context& ctx) {
         // The files are opened inside the run because a call closes its attachments; handles
         // shared between runs would already be closed the second time. The empty file has no part
         // in the expected list, so an attachment without content is left out.
         const std::vector<runtime::File> files = {h.OpenFile("/tmp/report/trace.log", "trace\n"),
                                                   h.OpenFile("/tmp/report/empty.txt", ""),
                                                   h.OpenFile("shot.png", "\x89PNG")};
         // The setters are called out of order on purpose of no consequence to the result: the
         // expected parts list the plain fields by name and then the attachments. Lists are joined
         // with commas, so r1 and r2 become "r1,r2", and a file is named by its last path segment,
         // so /tmp/report/trace.log becomes trace.log.
         return Summarise<void>(c.TroubleshootingAPI->PostTroubleshooting(ctx)
                                    .Type_("bug")
                                    .Version("1.2.0")
                                    .Comment("it broke")
                                    .Reaction("sad")
                                    .RequestIds({"r1", "r2"})
                                    .UserEmail("a+b@example.com")
                                    .AttachmentsName({"trace", "shot"})
                                    .Attachments(files)
                                    .Execute());
       },
       [&c](const Context& ctx) {
         // Both the type and the version are missing here, and the row expects type_ to be the one
         // reported.
         return Summarise<void>(c.TroubleshootingAPI->PostTroubleshooting(ctx).Execute());
       },
       {"POST",
        kBase + "/v1/troubleshooting",
        multipart,
        "",
        {SentPart{"attachmentsName", "", "", "trace,shot"}, SentPart{"comment", "", "", "it broke"},
         SentPart{"reaction", "", "", "sad"}, SentPart{"requestIds", "", "", "r1,r2"},
         SentPart{"type", "", "", "bug"}, SentPart{"userEmail", "", "", "a+b@example.com"},
         SentPart{"version", "", "", "1.2.0"},
         SentPart{"attachments", "trace.log", "application/octet-stream", "trace\n"},
         SentPart{"attachments", "shot.png", "application/octet-stream", "\x89PNG"}}},
       "",
       "type_"},
      {"GetScmProviders",
       [&c](const Context& ctx) {
         // The answer holds one empty object, which decodes because ProvidersResponse has no
         // required property.
         return Summarise<std::vector<ProvidersResponse>>(
             c.SCMConnectorAPI->GetScmProviders(ctx).OrgId("org-1").Execute());
       },
       [&c](const Context& ctx) {
         // The organisation is optional, so the bare run is sent without a query.
         return Summarise<std::vector<ProvidersResponse>>(
             c.SCMConnectorAPI->GetScmProviders(ctx).Execute());
       },
       {"GET", kBase + "/v1/scm/providers?orgId=org-1", ReadHeaders()},
       "[{}]",
       "",
       {"GET", kBase + "/v1/scm/providers", ReadHeaders()}},
  };
}

// The harness is unnamed because no row needs it; the parameter stays so that the function has the
// same signature as the other tables given to AccountTable.
std::vector<OperationCase> Tenants(RecordingHarness&, APIClient& c) {
  // The request records are built once and captured by value below, since these locals are gone by
  // the time the rows run.
  TenantCreationRequest creation;
  creation.SetName("acme");
  creation.SetDomain("acme.test");
  creation.SetDescription("d");
  creation.SetPointOfContact({"ops@acme.test"});
  creation.SetAuthType("oidc");
  // A free-form map: its entries are written as a nested object under authConfig, with the text
  // value quoted as JSON.
  creation.SetAuthConfig(runtime::AnyMap{{"issuer", std::string("https://id.acme.test")}});
  TenantUpdateRequest update;
  // The one property set, so the expected body holds rolePrecedence and nothing for the properties
  // left unset.
  update.SetRolePrecedence({"admin", "member"});
  return {
      {"CreateTenant",
       [&c, creation](const Context& ctx) {
         // The expected body lists the properties by name, from authConfig to pointOfContact,
         // although they were set starting with the name.
         return Summarise<Tenant>(
             c.TenantManagementAPI->CreateTenant(ctx).TenantCreationRequest(creation).Execute());
       },
       [&c](const Context& ctx) {
         // Without the record the call stops before sending, and the missing parameter is reported
         // under its lower camel case name, tenantCreationRequest.
         return Summarise<Tenant>(c.TenantManagementAPI->CreateTenant(ctx).Execute());
       },
       {"POST", kBase + "/v1/tenant", JsonHeaders(),
        R"({"authConfig":{"issuer":"https://id.acme.test"},"authType":"oidc","description":"d",)"
        R"("domain":"acme.test","name":"acme","pointOfContact":["ops@acme.test"]})"
        "\n"},
       R"({"description":"d","domain":"acme.test","id":"ten-1","name":"acme",)"
       R"("pointOfContact":["ops@acme.test"]})",
       "tenantCreationRequest"},
      {"GetTenantAuthMetadata",
       [&c](const Context& ctx) {
         // The answer covers both shapes a map entry can take: a list with one setting, whose
         // defaultValue is an explicit null, and an empty list.
         return Summarise<AuthSettings>(
             c.TenantManagementAPI->GetTenantAuthMetadata(ctx).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<AuthSettings>(
             c.TenantManagementAPI->GetTenantAuthMetadata(ctx).Execute());
       },
       {"GET", kBase + "/v1/tenant/auth/metadata", ReadHeaders()},
       R"({"oidc":[{"datatype":"string","defaultValue":null,"key":"issuer","label":"Issuer",)"
       R"("required":true}],"saml":[]})",
       "",
       {"GET", kBase + "/v1/tenant/auth/metadata", ReadHeaders()}},
      {"UpdateTenant",
       [&c, update](const Context& ctx) {
         // Nothing is decoded from the answer, so the row leaves it empty and uses the write
         // headers instead of the JSON ones.
         return Summarise<void>(
             c.TenantManagementAPI->UpdateTenant(ctx).TenantUpdateRequest(update).Execute());
       },
       [&c](const Context& ctx) {
         // The tenant is not part of the path, so the body record is the only thing this run can
         // lack.
         return Summarise<void>(c.TenantManagementAPI->UpdateTenant(ctx).Execute());
       },
       {"PUT", kBase + "/v1/tenant", WriteHeaders(),
        "{\"rolePrecedence\":[\"admin\",\"member\"]}\n"},
       "",
       "tenantUpdateRequest"},
  };
}

// The rows fall into two kinds: those that answer with a key or a list of sessions, which expect a
// decoded result, and the two deletions, which expect none.
std::vector<OperationCase> ApiKeys(RecordingHarness&, APIClient& c) {
  return {
      {"CreateApiKey",
       [&c](const Context& ctx) {
         // Settings() is called within the run, so each run sends a newly built record.
         return Summarise<ApiKeyInfo>(
             c.APIKeyAPI->CreateApiKey(ctx).ApiKeySettings(Settings()).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<ApiKeyInfo>(c.APIKeyAPI->CreateApiKey(ctx).Execute());
       },
       {"POST", kBase + "/v1/auth/apikey", JsonHeaders(), kSettingsJson},
       kKeyInfo,
       "apiKeySettings"},
      {"CreatePairedApiKey",
       [&c](const Context& ctx) {
         // The record needs no capture as it is built within the run. Only its ttl is set, so the
         // body has that single property.
         CreatePairedApiKeyRequest paired;
         paired.SetTtl(*runtime::ParseRFC3339("2025-01-01T00:00:00Z"));
         return Summarise<ApiKeyInfo>(
             c.APIKeyAPI->CreatePairedApiKey(ctx).CreatePairedApiKeyRequest(paired).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<ApiKeyInfo>(c.APIKeyAPI->CreatePairedApiKey(ctx).Execute());
       },
       {"POST", kBase + "/v1/auth/pairedApiKey", JsonHeaders(),
        "{\"ttl\":\"2025-01-01T00:00:00Z\"}\n"},
       kKeyInfo,
       "createPairedApiKeyRequest"},
      {"DeleteApiKey",
       [&c](const Context& ctx) {
         // The key to delete is named in the body of the DELETE request, not in the path, which is
         // why this row expects the write headers and a JSON text.
         DeleteApiKeyRequest key;
         key.SetApiKeyName("ci");
         return Summarise<void>(c.APIKeyAPI->DeleteApiKey(ctx).DeleteApiKeyRequest(key).Execute());
       },
       [&c](const Context& ctx) {
         // The body record is required here even though the method is DELETE.
         return Summarise<void>(c.APIKeyAPI->DeleteApiKey(ctx).Execute());
       },
       {"DELETE", kBase + "/v1/auth/apikey", WriteHeaders(), "{\"apiKeyName\":\"ci\"}\n"},
       "",
       "deleteApiKeyRequest"},
      {"RegenerateApiKey",
       [&c](const Context& ctx) {
         // Takes the same settings and gives the same kind of answer as CreateApiKey; the row
         // differs in its PUT method and its path.
         return Summarise<ApiKeyInfo>(
             c.APIKeyAPI->RegenerateApiKey(ctx).ApiKeySettings(Settings()).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<ApiKeyInfo>(c.APIKeyAPI->RegenerateApiKey(ctx).Execute());
       },
       {"PUT", kBase + "/v1/auth/apikey/regenerate", JsonHeaders(), kSettingsJson},
       kKeyInfo,
       "apiKeySettings"},
      {"DeletePairedApiKey",
       [&c](const Context& ctx) {
         // Unlike DeleteApiKey this takes no record, so no body is expected and the bare run is
         // sent as well.
         return Summarise<void>(c.APIKeyAPI->DeletePairedApiKey(ctx).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.APIKeyAPI->DeletePairedApiKey(ctx).Execute());
       },
       {"DELETE", kBase + "/v1/auth/pairedApiKey", PlainHeaders()},
       "",
       "",
       {"DELETE", kBase + "/v1/auth/pairedApiKey", PlainHeaders()}},
      {"GetApiKeys",
       [&c](const Context& ctx) {
         // The first session has lastUsed as null and the second leaves it out, so both forms must
         // decode. The two also cover the session types apiKey and browserSession, and the second
         // has an empty description.
         return Summarise<std::vector<SessionInfo>>(c.APIKeyAPI->GetApiKeys(ctx).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<std::vector<SessionInfo>>(c.APIKeyAPI->GetApiKeys(ctx).Execute());
       },
       {"GET", kBase + "/v1/auth/apikey", ReadHeaders()},
       R"([{"apiKeyName":"ci","createdAt":"2024-01-01T00:00:00Z","description":"d",)"
       R"("lastUsed":null,"sessionType":"apiKey","ttl":"2025-01-01T00:00:00Z"},)"
       R"({"apiKeyName":"web","createdAt":"2024-02-01T00:00:00Z","description":"",)"
       R"("sessionType":"browserSession","ttl":"2024-02-02T00:00:00Z"}])",
       "",
       {"GET", kBase + "/v1/auth/apikey", ReadHeaders()}},
  };
}

// An operation of the authentication service that sends nothing but its method and path.
OperationCase Bare(std::string name, std::string method, std::string path,
                   std::function<runtime::ApiResponse<void>(const Context&)> run) {
  // The callable is captured by copy so that the same lambda can serve as both the full and the
  // bare run.
  const auto once = [run](const Context& ctx) { return Summarise<void>(run(ctx)); };
  // Only the name is moved: the method and path are each needed twice, for the request of the full
  // run and that of the bare run. The answer is empty because the result type is void.
  return {std::move(name),
          once,
          once,
          {method, kBase + path, PlainHeaders()},
          "",
          "",
          {method, kBase + path, PlainHeaders()}};
}

// Operations that take nothing beyond a path argument go through Bare; the rest are written out
// because they have a query, a body or an answer to decode.
std::vector<OperationCase> Authentication(RecordingHarness&, APIClient& c) {
  // Captured by value in the UpdateMe row, where the body is expected with
  // defaultTenantMembershipId ahead of name.
  UpdateMeRequest me;
  me.SetName("Ada");
  me.SetDefaultTenantMembershipId("m-1");
  // A plain pointer to a service the client owns. The lambdas copy it, so they stay valid only as
  // long as the client keeps that service.
  AuthenticationAPI* auth = c.AuthenticationAPI.get();
  return {
      Bare("Callback", "GET", "/v1/auth/callback/github",
           [auth](const Context& ctx) { return auth->Callback(ctx, "github").Execute(); }),
      {"GetAuthConnectors",
       [auth](const Context& ctx) {
         // Takes no parameters, so both runs expect the same request; the result comes from a list
         // with one connector.
         return Summarise<std::vector<AuthConnector>>(auth->GetAuthConnectors(ctx).Execute());
       },
       [auth](const Context& ctx) {
         return Summarise<std::vector<AuthConnector>>(auth->GetAuthConnectors(ctx).Execute());
       },
       {"GET", kBase + "/v1/auth/connectors", ReadHeaders()},
       R"([{"id":"conn-1","name":"GitHub","type":"github"}])",
       "",
       {"GET", kBase + "/v1/auth/connectors", ReadHeaders()}},
      {"GetMe",
       [auth](const Context& ctx) { return Summarise<GetMeResponse>(auth->GetMe(ctx).Execute()); },
       [auth](const Context& ctx) { return Summarise<GetMeResponse>(auth->GetMe(ctx).Execute()); },
       {"GET", kBase + "/v1/auth/me", ReadHeaders()},
       R"({"name":"Ada","scopes":["tessary:read"],"userId":"u-1"})",
       "",
       {"GET", kBase + "/v1/auth/me", ReadHeaders()}},
      {"GetMyIdentities",
       [auth](const Context& ctx) {
         // The identity in the answer carries an email because the property is required, which
         // ListAnswersOfTheSignInAndKeyServices checks from the other side.
         return Summarise<std::vector<UserIdentity>>(auth->GetMyIdentities(ctx).Execute());
       },
       [auth](const Context& ctx) {
         return Summarise<std::vector<UserIdentity>>(auth->GetMyIdentities(ctx).Execute());
       },
       {"GET", kBase + "/v1/auth/me/identities", ReadHeaders()},
       R"([{"email":"ada@example.com","id":"id-1","primary":true}])",
       "",
       {"GET", kBase + "/v1/auth/me/identities", ReadHeaders()}},
      {"GetProviders",
       [auth](const Context& ctx) {
         // The answer is a plain list of texts, so this row decodes without a generated record.
         return Summarise<std::vector<std::string>>(auth->GetProviders(ctx).Execute());
       },
       [auth](const Context& ctx) {
         return Summarise<std::vector<std::string>>(auth->GetProviders(ctx).Execute());
       },
       {"GET", kBase + "/v1/auth/providers", ReadHeaders()},
       R"(["github","google","okta"])",
       "",
       {"GET", kBase + "/v1/auth/providers", ReadHeaders()}},
      Bare("LinkCallback", "GET", "/v1/auth/me/link/callback/github",
           [auth](const Context& ctx) { return auth->LinkCallback(ctx, "github").Execute(); }),
      {"LinkIdentity",
       [auth](const Context& ctx) {
         // The provider goes into the path and the two setters into the query, under snake case
         // names. The redirect address is escaped in full: "://" becomes %3A%2F%2F and "?x=1"
         // becomes %3Fx%3D1, so its own query cannot mix with the outer one.
         return Summarise<void>(auth->LinkIdentity(ctx, "github")
                                    .ConnectorId("conn-1")
                                    .RedirectUrl("https://app.test/done?x=1")
                                    .Execute());
       },
       [auth](const Context& ctx) {
         // The path argument is given, yet the call must still fail: the connector is a required
         // query parameter and is reported as connectorId, not as the connector_id used in the
         // query.
         return Summarise<void>(auth->LinkIdentity(ctx, "github").Execute());
       },
       {"GET",
        kBase + "/v1/auth/me/link/github?connector_id=conn-1"
                "&redirect_url=https%3A%2F%2Fapp.test%2Fdone%3Fx%3D1",
        PlainHeaders()},
       "",
       "connectorId"},
      Bare("Login", "GET", "/v1/auth/login/github",
           [auth](const Context& ctx) { return auth->Login(ctx, "github").Execute(); }),
      Bare("Logout", "GET", "/v1/auth/logout",
           [auth](const Context& ctx) { return auth->Logout(ctx).Execute(); }),
      Bare("ProbeMe", "HEAD", "/v1/auth/me",
           [auth](const Context& ctx) { return auth->ProbeMe(ctx).Execute(); }),
      Bare("UnlinkIdentity", "DELETE", "/v1/auth/me/identities/id-1",
           [auth](const Context& ctx) { return auth->UnlinkIdentity(ctx, "id-1").Execute(); }),
      {"UpdateMe",
       [auth, me](const Context& ctx) {
         // The update is answered with a User, whereas GetMe reads the same JSON as a
         // GetMeResponse.
         return Summarise<User>(auth->UpdateMe(ctx).UpdateMeRequest(me).Execute());
       },
       [auth](const Context& ctx) { return Summarise<User>(auth->UpdateMe(ctx).Execute()); },
       {"PUT", kBase + "/v1/auth/me", JsonHeaders(),
        "{\"defaultTenantMembershipId\":\"m-1\",\"name\":\"Ada\"}\n"},
       R"({"name":"Ada","scopes":["tessary:read"],"userId":"u-1"})",
       "updateMeRequest"},
  };
}

// Two of the updates have the user in the path and one names several users in its body. In all
// three the body record is required, while ListUsers has optional filters only.
std::vector<OperationCase> Users(RecordingHarness&, APIClient& c) {
  UpdateUserAttributeRequest attribute;
  // The property is a text, not a boolean, so the expected body has "true" in quotes.
  attribute.SetDisable("true");
  UserUpdate role;
  // This record spells its property roleId, while the record for several users below spells it
  // role_id. The expected bodies hold each to its own spelling.
  role.SetRoleId("role-1");
  UpdateUsersRoleRequest roles;
  // The ids keep the order given here when written as the user_ids list.
  roles.SetUserIds({"u-1", "u-2"});
  roles.SetRoleId("role-2");
  return {
      {"ListUsers",
       [&c](const Context& ctx) {
         // The plus sign in the address must be sent as %2B, since a bare plus in a query stands
         // for a space, as in the CreateLabel row. The at sign becomes %40, and email comes before
         // orgID by name.
         return Summarise<ListUsers201Response>(
             c.UsersAPI->ListUsers(ctx).OrgID("org-1").Email("a+b@example.com").Execute());
       },
       [&c](const Context& ctx) {
         // With no filter set the request goes out without a query instead of failing.
         return Summarise<ListUsers201Response>(c.UsersAPI->ListUsers(ctx).Execute());
       },
       {"GET", kBase + "/v1/users?email=a%2Bb%40example.com&orgID=org-1", ReadHeaders()},
       R"({"users":[{"email":"a+b@example.com","name":"Ada"}]})",
       "",
       {"GET", kBase + "/v1/users", ReadHeaders()}},
      {"UpdateUserAttribute",
       [&c, attribute](const Context& ctx) {
         // The path is /v1/admin/user/u-1, with "user" in the singular, unlike the /v1/users paths
         // of the other rows.
         return Summarise<void>(c.UsersAPI->UpdateUserAttribute(ctx, "u-1")
                                    .UpdateUserAttributeRequest(attribute)
                                    .Execute());
       },
       [&c](const Context& ctx) {
         // The user id is supplied, so the missing body record is what the call reports.
         return Summarise<void>(c.UsersAPI->UpdateUserAttribute(ctx, "u-1").Execute());
       },
       {"PUT", kBase + "/v1/admin/user/u-1", WriteHeaders(), "{\"disable\":\"true\"}\n"},
       "",
       "updateUserAttributeRequest"},
      {"UpdateUserRole",
       [&c, role](const Context& ctx) {
         // Shares its /v1/users/ path prefix with no other row; the id follows as the last segment
         // and the role goes into the body.
         return Summarise<void>(c.UsersAPI->UpdateUserRole(ctx, "u-1").UserUpdate(role).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.UsersAPI->UpdateUserRole(ctx, "u-1").Execute());
       },
       {"PUT", kBase + "/v1/users/u-1", WriteHeaders(), "{\"roleId\":\"role-1\"}\n"},
       "",
       "userUpdate"},
      {"UpdateUsersRole",
       [&c, roles](const Context& ctx) {
         // Uses the path of ListUsers with PUT, and the users are chosen by the body.
         return Summarise<void>(
             c.UsersAPI->UpdateUsersRole(ctx).UpdateUsersRoleRequest(roles).Execute());
       },
       [&c](const Context& ctx) {
         return Summarise<void>(c.UsersAPI->UpdateUsersRole(ctx).Execute());
       },
       {"PUT", kBase + "/v1/users", WriteHeaders(),
        "{\"role_id\":\"role-2\",\"user_ids\":[\"u-1\",\"u-2\"]}\n"},
       "",
       "updateUsersRoleRequest"},
  };
}

// Each parameter pairs a name for the test output with a function that builds the table. The
// lambdas put off building clients and rows until a test calls them. A new group needs both a
// table function and an entry here.
INSTANTIATE_TEST_SUITE_P(
    BreltoAccount, OperationTableTest,
    ::testing::Values(OperationTableParam{"HealthLabelsSourceControlTroubleshooting",
                                          [] { return AccountTable(SmallServices); }},
                      OperationTableParam{"Tenants", [] { return AccountTable(Tenants); }},
                      OperationTableParam{"ApiKeys", [] { return AccountTable(ApiKeys); }},
                      OperationTableParam{"Authentication",
                                          [] { return AccountTable(Authentication); }},
                      OperationTableParam{"Users", [] { return AccountTable(Users); }}),
    runtime::testing::TableName);

// Both calls lack one required value, so each must fail in the checks that come before any
// attachment is read.
TEST(BreltoAccountOperationsTest, TroubleshootingChecksTypeThenVersionAndTouchesNoFile) {
  Account a;
  const runtime::File file = a.h.OpenFile("/tmp/report/trace.log", "trace");
  const auto report =
      a.client->TroubleshootingAPI->PostTroubleshooting(Context()).Attachments({file});
  // The setters return a changed copy and leave the report as it was. That is why the next call,
  // built from the same report, still lacks a version.
  const auto no_type = report.Version("1").Execute();
  const auto no_version = report.Type_("bug").Execute();
  ASSERT_FALSE(no_type.Ok());
  EXPECT_EQ(no_type.error->What(), "type_ is required and must be specified");
  ASSERT_FALSE(no_version.Ok());
  EXPECT_EQ(no_version.error->What(), "version is required and must be specified");
  // The checks run before the transport is reached, so nothing may have been recorded.
  EXPECT_TRUE(a.h.Transport().Requests().empty());
  // A call that is actually carried out closes its attachments; one refused by the checks leaves
  // the file open for the caller.
  EXPECT_TRUE(file->IsOpen());
}

// Sends the report twice, first with the optional fields untouched and then with two lists set to
// empty, and expects the same two parts both times.
TEST(BreltoAccountOperationsTest, TroubleshootingSendsOnlyTheFieldsSet) {
  Account a;
  const auto report =
      a.client->TroubleshootingAPI->PostTroubleshooting(Context()).Type_("bug").Version("1");
  ASSERT_TRUE(report.Execute().Ok());
  // An empty list counts as not set: it must not produce a part with an empty value.
  ASSERT_TRUE(report.RequestIds({}).AttachmentsName({}).Execute().Ok());
  for (const auto& sent : a.h.Transport().Requests()) {
    auto parts = runtime::testing::MultipartParts(sent);
    // The parts are a result that can fail, so it is checked, with its error shown, before being
    // dereferenced.
    ASSERT_TRUE(parts) << parts.error().What();
    EXPECT_EQ(*parts, (std::vector<SentPart>{{"type", "", "", "bug"}, {"version", "", "", "1"}}));
  }
}

// An attachment that cannot be read fails the call before anything is sent: a report is never
// sent with part of a file.
TEST(BreltoAccountOperationsTest, AnUnreadableAttachmentFailsTheReport) {
  // The readable file is placed first, so the failure comes after one attachment has been
  // accepted.
  Account a;
  const runtime::File readable = a.h.OpenFile("/tmp/report/a.log", "a");
  const runtime::File unreadable = a.h.OpenFile("/tmp/report/b.log", "b");
  (void)unreadable->Close();  // a closed file cannot be read
  const auto answer = a.client->TroubleshootingAPI->PostTroubleshooting(Context())
                          .Type_("bug")
                          .Version("1")
                          .Attachments({readable, unreadable})
                          .Execute();
  ASSERT_FALSE(answer.Ok());
  // No response exists because the request was never sent, which sets this failure apart from one
  // caused by a status code.
  EXPECT_FALSE(answer.http);
  EXPECT_TRUE(a.h.Transport().Requests().empty());
  // The readable file is closed too, so a caller cannot use it again after the failed call.
  EXPECT_FALSE(readable->IsOpen());
}

// Checks that the optional redirect does not make up for the missing connector, and that the
// connector alone is enough.
TEST(BreltoAccountOperationsTest, LinkIdentityNeedsItsConnector) {
  Account a;
  AuthenticationAPI& auth = *a.client->AuthenticationAPI;
  const auto only_redirect =
      auth.LinkIdentity(Context(), "github").RedirectUrl("https://app.test").Execute();
  ASSERT_FALSE(only_redirect.Ok());
  EXPECT_EQ(only_redirect.error->What(), "connectorId is required and must be specified");
  EXPECT_TRUE(a.h.Transport().Requests().empty());
  ASSERT_TRUE(auth.LinkIdentity(Context(), "github").ConnectorId("conn-1").Execute().Ok());
  // The refused call left no record, so the request at index 0 is the one with the connector. The
  // unset redirect adds nothing to its query.
  EXPECT_EQ(a.h.Transport().Requests().at(0).RawQuery(), "connector_id=conn-1");
}

// A slash within an argument must not start a new path segment, or the request would reach another
// route. The answers are discarded because the test looks only at the recorded requests.
TEST(BreltoAccountOperationsTest, PathParametersAreEscapedWithinTheirSegment) {
  Account a;
  (void)a.client->AuthenticationAPI->Login(Context(), "corp/okta").Execute();
  (void)a.client->AuthenticationAPI->UnlinkIdentity(Context(), "id 1").Execute();
  UserUpdate role;
  role.SetRoleId("r");
  (void)a.client->UsersAPI->UpdateUserRole(Context(), "team/u-1").UserUpdate(role).Execute();
  const auto sent = a.h.Transport().Requests();
  // The count is asserted before the indexing below, which would otherwise read past the end if a
  // call had not been sent.
  ASSERT_EQ(sent.size(), 3u);
  // The slash in "corp/okta" becomes %2F, so it stays within the last segment.
  EXPECT_EQ(sent[0].url, kBase + "/v1/auth/login/corp%2Fokta");
  EXPECT_EQ(sent[0].headers, PlainHeaders());
  // A space in a path becomes %20, not the plus sign used in a query.
  EXPECT_EQ(sent[1].url, kBase + "/v1/auth/me/identities/id%201");
  EXPECT_EQ(sent[2].url, kBase + "/v1/users/team%2Fu-1");
}

// Answers of the sign-in operations are never decoded, and a redirect that reaches them is a
// failure like any other status of 300 or more; the body stays readable in the response.
TEST(BreltoAccountOperationsTest, SignInAnswersAreNeverDecoded) {
  Account a;
  AuthenticationAPI& auth = *a.client->AuthenticationAPI;
  // The answers are queued in the order in which the three calls below take them, so the calls
  // must not be reordered on their own.
  a.h.Transport().Answer(200, "<html>signed in</html>", {{"Content-Type", "text/html"}});
  a.h.Transport().Answer(302, "", {{"Location", "https://id.test/authorize"}});
  a.h.Transport().Answer(401, "", {{"WWW-Authenticate", "Bearer"}});
  const auto callback = auth.Callback(Context(), "github").Execute();
  // An HTML body is no failure here: it is handed back as it came, with no attempt to read it as
  // JSON.
  ASSERT_TRUE(callback.Ok());
  EXPECT_EQ(callback.http->body, "<html>signed in</html>");
  const auto login = auth.Login(Context(), "github").Execute();
  ASSERT_FALSE(login.Ok());
  // The redirect is not followed; the error text is the status code with its reason phrase.
  EXPECT_EQ(login.error->What(), "302 Found");
  // The response is kept beside the error, so a caller can still read where the redirect points.
  EXPECT_EQ(login.http->Header("Location"), "https://id.test/authorize");
  const auto probe = auth.ProbeMe(Context()).Execute();
  ASSERT_FALSE(probe.Ok());
  EXPECT_EQ(probe.error->What(), "401 Unauthorized");
  // The error can be viewed as a GenericOpenAPIError to get at the body, which is empty for this
  // HEAD request.
  EXPECT_EQ(probe.error->As<runtime::GenericOpenAPIError>()->Body(), "");
}

// Goes from an answer that decodes to two that do not: one with an unknown enumeration value and
// one lacking a required property. Each answer is queued just before the call that takes it.
TEST(BreltoAccountOperationsTest, ListAnswersOfTheSignInAndKeyServices) {
  Account a;
  a.h.Transport().Answer(200, R"(["github","google","okta"])",
                         {{"Content-Type", "application/json"}});
  const auto providers = a.client->AuthenticationAPI->GetProviders(Context()).Execute();
  ASSERT_TRUE(providers.Ok());
  EXPECT_EQ(*providers.result, (std::vector<std::string>{"github", "google", "okta"}));

  // Every property is well formed except sessionType, so the failure can come only from the value
  // "robot".
  const std::string unknown_session =
      R"([{"apiKeyName":"k","description":"","ttl":"2025-01-01T00:00:00Z",)"
      R"("sessionType":"robot","createdAt":"2024-01-01T00:00:00Z"}])";
  a.h.Transport().Answer(200, unknown_session, {{"Content-Type", "application/json"}});
  // The check is given the raw body along with the message, which names the enumeration type
  // TokenType and not the property sessionType.
  ExpectDecodingFailure(
      Summarise<std::vector<SessionInfo>>(a.client->APIKeyAPI->GetApiKeys(Context()).Execute()),
      unknown_session, "robot is not a valid TokenType");

  // The object has an id but no email, and a single faulty element is enough to fail the whole
  // list.
  const std::string identity_without_email = R"([{"id":"id-1"}])";
  a.h.Transport().Answer(200, identity_without_email, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(Summarise<std::vector<UserIdentity>>(
                            a.client->AuthenticationAPI->GetMyIdentities(Context()).Execute()),
                        identity_without_email, "no value given for required property email");
}

// Decodes each body and writes the resulting map back as JSON, so that one comparison covers keys,
// lists and values together.
TEST(BreltoAccountOperationsTest, TenantSignInSettingsAnswerAMapOfLists) {
  Account a;
  // One row of the table below. The error and written texts exclude each other: a row that expects
  // an error leaves the written text empty, and it is not compared.
  struct Case {
    const char* name;
    std::string body;
    std::string error;    // "" for none
    std::string written;  // the map written back, "" for no map
  };
  // The rows separate a required property from a null one: defaultValue may be null or a number,
  // but leaving it out fails. An empty body is no error and gives no map, whereas "{}" gives an
  // empty map. The written form has its properties in name order whatever the order received.
  const std::vector<Case> cases = {
      {"an empty object", "{}", "", "{}"},
      {"two keys, two settings and none",
       R"({"oidc":[{"key":"a","label":"A","required":true,"datatype":"string","defaultValue":1},)"
       R"({"key":"b","label":"B","required":false,"datatype":"bool","defaultValue":null}],)"
       R"("saml":[]})",
       "",
       R"({"oidc":[{"datatype":"string","defaultValue":1,"key":"a","label":"A","required":true},)"
       R"({"datatype":"bool","defaultValue":null,"key":"b","label":"B","required":false}],)"
       R"("saml":[]})"},
      {"nothing", "", "", ""},
      {"a setting without its default",
       R"({"oidc":[{"key":"a","label":"A","required":true,"datatype":"string"}]})",
       "no value given for required property defaultValue", ""},
  };
  for (const Case& tc : cases) {
    // Names the row in the output of a failing check, since the loop runs them all within one
    // test.
    SCOPED_TRACE(tc.name);
    a.h.Transport().Answer(200, tc.body, {{"Content-Type", "application/json"}});
    const auto got = Summarise<AuthSettings>(
        a.client->TenantManagementAPI->GetTenantAuthMetadata(Context()).Execute());
    // An absent error is turned into an empty text, so a row that expects none also catches an
    // unexpected one and shows its message.
    EXPECT_EQ(got.error ? got.error->What() : "", tc.error);
    if (tc.error.empty()) {
      // A missing result is compared as an empty text, which is how the row with no body expects
      // no map.
      EXPECT_EQ(got.result.value_or(""), tc.written);
    }
  }
}

// First an answer without its key, then a request whose settings were given twice.
TEST(BreltoAccountOperationsTest, ApiKeyAnswers) {
  Account a;
  const std::string without_key =
      R"({"apiKeyName":"ci","description":"","ttl":"2025-01-01T00:00:00Z","sessionType":"apiKey",)"
      R"("createdAt":"2024-01-01T00:00:00Z"})";
  // Status 201 is handled as a success, so the body is decoded and the missing property surfaces
  // as a decoding failure.
  a.h.Transport().Answer(201, without_key, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(
      Summarise<ApiKeyInfo>(
          a.client->APIKeyAPI->CreateApiKey(Context()).ApiKeySettings(Settings()).Execute()),
      without_key, "no value given for required property apiKey");
  // The second setter call replaces the first.
  ApiKeySettings other = Settings();
  // Only the name differs between the two records, so finding it in the body shows which one was
  // sent.
  other.SetApiKeyName("nightly");
  (void)a.client->APIKeyAPI->CreateApiKey(Context())
      .ApiKeySettings(Settings())
      .ApiKeySettings(other)
      .Execute();
  // The last request is the one of interest, since the earlier call in this test was recorded too.
  EXPECT_NE(a.h.Transport().Requests().back().body.find("\"nightly\""), std::string::npos);
}

// The name differs in its last letter from the orgId of the labels and source control operations,
// so the spelling cannot be shared between them.
TEST(BreltoAccountOperationsTest, ListUsersSpellsItsOrganisationOrgID) {
  Account a;
  (void)a.client->UsersAPI->ListUsers(Context()).OrgID("org-1").Execute();
  // This call had no answer queued; the one queued below is therefore left for the second call.
  EXPECT_EQ(a.h.Transport().Requests().at(0).RawQuery(), "orgID=org-1");
  const std::string without_email = R"({"users":[{"name":"Ada"}]})";
  a.h.Transport().Answer(200, without_email, {{"Content-Type", "application/json"}});
  // The missing email sits in a record nested within the users list, and the failure must still
  // reach the top of the answer.
  ExpectDecodingFailure(
      Summarise<ListUsers201Response>(a.client->UsersAPI->ListUsers(Context()).Execute()),
      without_email, "no value given for required property email");
}

// Uses empty request records to show that giving a record is enough to pass the required check,
// whatever properties it has set.
TEST(BreltoAccountOperationsTest, TenantAnswers) {
  Account a;
  // Three of the properties are present, so the message can name only pointOfContact.
  const std::string without_contact = R"({"name":"acme","domain":"d","description":"x"})";
  a.h.Transport().Answer(201, without_contact, {{"Content-Type", "application/json"}});
  ExpectDecodingFailure(Summarise<Tenant>(a.client->TenantManagementAPI->CreateTenant(Context())
                                              .TenantCreationRequest(TenantCreationRequest())
                                              .Execute()),
                        without_contact, "no value given for required property pointOfContact");
  // A 204 has no body, and the update must succeed without one.
  a.h.Transport().Answer(204);
  ASSERT_TRUE(a.client->TenantManagementAPI->UpdateTenant(Context())
                  .TenantUpdateRequest(TenantUpdateRequest())
                  .Execute()
                  .Ok());
  // A record with nothing set is written as an empty object with the closing newline, not left out
  // of the request.
  EXPECT_EQ(a.h.Transport().Requests().back().body, "{}\n");
}

}  // namespace
}  // namespace kelvane::client::brelto
