// The account records of API keys, authentication connectors and settings, Tessary names,
// deletions, filters, pages, metadata, updates and uploads: required checks in their order, the
// enumerations checked deep inside a list, integer widths, the free-form default value, the
// irregular wire names, names matched apart from letter case, and key texts kept out of errors.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/brelto/model_api_key_info.hpp"
#include "client/brelto/model_api_key_settings.hpp"
#include "client/brelto/model_auth_connector.hpp"
#include "client/brelto/model_auth_metadata.hpp"
#include "client/brelto/model_check_tessary_name200_response.hpp"
#include "client/brelto/model_check_tessary_name_request.hpp"
#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_cloud_provider_metadata.hpp"
#include "client/brelto/model_create_paired_api_key_request.hpp"
#include "client/brelto/model_delete_api_key_request.hpp"
#include "client/brelto/model_delete_tessary_request.hpp"
#include "client/brelto/model_iac_type.hpp"
#include "client/brelto/model_iac_type_metadata.hpp"
#include "client/brelto/model_paginated_template_tessary_response.hpp"
#include "client/brelto/model_paginated_tessary_response.hpp"
#include "client/brelto/model_providers_response.hpp"
#include "client/brelto/model_scim_token_created_response.hpp"
#include "client/brelto/model_target_compute.hpp"
#include "client/brelto/model_tessary_config_core.hpp"
#include "client/brelto/model_tessary_filter_data.hpp"
#include "client/brelto/model_tessary_metadata.hpp"
#include "client/brelto/model_tessary_update.hpp"
#include "client/brelto/model_tessary_upload.hpp"
#include "client/brelto/model_tessary_versions_filter_options.hpp"
#include "client/brelto/model_token_type.hpp"
#include "client/runtime/testing_records.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::ExpectFailures;
using runtime::testing::ExpectReadWrite;
using runtime::testing::Into;
using runtime::testing::ReadWrite;

// An API key as the service returns it, without its closing brace; `key` is the JSON of the key.
std::string KeyInfo(std::string_view session_type = "apiKey",
                    std::string_view key = R"("vx_s3cr3t")") {
  // The doubled opening brace is fmt's escape for one literal brace. The text stops right after
  // the key value, so a caller must add "}" itself, after any further members such as
  // ,"lastUsed":null. The session type is wrapped in quotes here while the key is pasted in raw,
  // which lets a caller pass a bare number like 4242424242 and provoke a type error on the key.
  // Both defaults together give a record that reads successfully.
  return fmt::format(
      R"({{"apiKeyName":"ci","description":"d","ttl":"2030-01-02T03:04:05Z","sessionType":"{}",)"
      R"("createdAt":"2024-01-01T00:00:00.5+02:00","apiKey":{})",
      session_type, key);
}

TEST(BreltoKeyAndTessaryRecordsTest, RequiredChecksNameTheFirstMissingInOrder) {
  // Each row holds a reader, an input and the exact message expected. Where several names are
  // missing the message pins the order: ApiKeyInfo given {} reports apiKeyName, and null is
  // treated like {}. A name given as null counts as given, so the fourth row passes ttl and
  // createdAt and stops at apiKey. The check compares names exactly: "TTL" does not satisfy ttl,
  // although reading a value accepts other letter case. TessaryUpload supplies eight other
  // properties and still fails, because name is the one it insists on.
  ExpectFailures({
      {Into<ApiKeyInfo>(), "{}", "no value given for required property apiKeyName"},
      {Into<ApiKeyInfo>(), "null", "no value given for required property apiKeyName"},
      // The check comes before any value is read.
      {Into<ApiKeyInfo>(),
       R"({"apiKeyName":1,"ttl":"x","sessionType":"APIKEY","createdAt":null,"lastUsed":null})",
       "no value given for required property description"},
      {Into<ApiKeyInfo>(),
       R"({"apiKeyName":"k","description":"d","ttl":null,"sessionType":"apiKey","createdAt":null})",
       "no value given for required property apiKey"},
      {Into<ApiKeySettings>(), R"({"apiKeyName":"k","ttl":"2030-01-01T00:00:00Z"})",
       "no value given for required property description"},
      {Into<CreatePairedApiKeyRequest>(), R"({"TTL":"2030-01-01T00:00:00Z"})",
       "no value given for required property ttl"},
      {Into<DeleteApiKeyRequest>(), R"({"name":"k"})",
       "no value given for required property apiKeyName"},
      {Into<AuthMetadata>(), R"({"key":"k","label":"l","required":true,"datatype":"string"})",
       "no value given for required property defaultValue"},
      {Into<CheckTessaryNameRequest>(), "{}", "no value given for required property name"},
      {Into<CheckTessaryName200Response>(), R"({"error":"taken"})",
       "no value given for required property available"},
      {Into<PaginatedTessaryResponse>(), R"({"limit":10,"offset":0})",
       "no value given for required property total"},
      {Into<PaginatedTemplateTessaryResponse>(), R"({"offset":0,"total":0})",
       "no value given for required property limit"},
      {Into<TessaryUpload>(),
       R"({"description":"d","components":[],"coreConfig":{},"tessaryConfigRef":"r","labels":[],)"
       R"("createdBy":"a","updatedBy":"b","includeDefaultPolicies":true})",
       "no value given for required property name"},
  });
}

// All required names of the outer records are present in these rows, so the failure comes from a
// value or from a nested record. One bad element is enough to fail a whole list, as with "AWS"
// after a valid "aws". Enumeration texts must match in letter case, and the message quotes the
// rejected text without saying where it stood.
TEST(BreltoKeyAndTessaryRecordsTest, ValuesThatDoNotFitFailTheWholeRecord) {
  // The strings built with KeyInfo are temporaries that live until the end of this whole call, so
  // the pointers from c_str() must not be kept beyond it. The limit 2147483648 is one more than an
  // int32 holds; the round trip test accepts 2147483647. Where a message names a missing property
  // it may belong to an element: the second tessary lacks uuid, and the component lacks name
  // although the upload around it has name "n".
  ExpectFailures({
      {Into<ApiKeyInfo>(), (KeyInfo("APIKEY") + "}").c_str(), "APIKEY is not a valid TokenType"},
      {Into<CreatePairedApiKeyRequest>(), R"({"ttl":"in 30 days"})",
       "parsing time \"in 30 days\" as RFC 3339: bad date"},
      {Into<CreatePairedApiKeyRequest>(), R"({"ttl":86400})",
       "Time.UnmarshalJSON: input is not a JSON string"},
      {Into<TessaryFilterData>(), R"({"version":1.5})",
       "json: cannot unmarshal number 1.5 into record field TessaryFilterData.version of type "
       "int32"},
      {Into<PaginatedTessaryResponse>(), R"({"limit":2147483648,"offset":0,"total":0})",
       "json: cannot unmarshal number 2147483648 into record field PaginatedTessaryResponse.limit "
       "of type int32"},
      {Into<TessaryVersionsFilterOptions>(), R"({"cloudProviders":["aws","AWS"]})",
       "AWS is not a valid CloudProvider"},
      {Into<TessaryVersionsFilterOptions>(), R"({"tessarys":[{"id":"t"},{"version":"2"}]})",
       "json: cannot unmarshal string into record field TessaryFilterData.version of type int32"},
      {Into<PaginatedTessaryResponse>(),
       R"({"limit":1,"offset":0,"total":2,"tessarys":[{"name":"a","uuid":"u","version":1},)"
       R"({"name":"b","version":1}]})",
       "no value given for required property uuid"},
      {Into<PaginatedTemplateTessaryResponse>(),
       R"({"limit":1,"offset":0,"total":1,"tessarys":[{"tessaryId":"t","name":"n","owner":"o",)"
       R"("cloudProvider":"oci"}]})",
       "oci is not a valid CloudProvider"},
      {Into<CloudProviderMetadata>(), R"({"id":"GCP"})", "GCP is not a valid CloudProvider"},
      {Into<IacTypeMetadata>(), R"({"id":"terraform"})", "terraform is not a valid IacType"},
      {Into<TessaryMetadata>(), R"({"iacType":[{"id":"Helm"}],"cloudProvider":[{"id":"Azure"}]})",
       "Azure is not a valid CloudProvider"},
      {Into<TessaryMetadata>(), R"({"targetCompute":[{"id":"ecs"}]})",
       "ecs is not a valid TargetCompute"},
      {Into<TessaryUpload>(), R"({"name":"n","coreConfig":{"targetIac":["HCL"]}})",
       "HCL is not a valid IacType"},
      {Into<TessaryUpload>(), R"({"name":"n","components":[{"type":"cloud"}]})",
       "no value given for required property name"},
      {Into<ProvidersResponse>(), R"({"token_link":["l"]})",
       "json: cannot unmarshal array into record field ProvidersResponse.token_link of type "
       "string"},
  });
}

// The key text never appears in an error, whatever it holds; other values may.
TEST(BreltoKeyAndTessaryRecordsTest, FailedReadingsNeverQuoteAKey) {
  // Numbers are used because a type error would otherwise quote them, as the rows for
  // TessaryFilterData and PaginatedTessaryResponse show. The "APIKEY" row first supplies a good
  // key, then a second spelling that fills the same field, so the quiet message must hold for that
  // path too. 1e400 exceeds the range of a double. Records with required properties report it as a
  // float64 failure without a field name, while TessaryFilterData, which has none in the way,
  // reports its int32 field. AuthMetadata hides the number as well, so its default value is
  // handled like a secret.
  ExpectFailures({
      {Into<ApiKeyInfo>(), (KeyInfo("apiKey", "4242424242") + "}").c_str(),
       "json: cannot unmarshal number into record field ApiKeyInfo.apiKey of type string"},
      {Into<ApiKeyInfo>(), (KeyInfo("apiKey", "1e400") + "}").c_str(),
       "json: cannot unmarshal number into value of type float64"},
      {Into<ApiKeyInfo>(), (KeyInfo() + R"(,"APIKEY":31337})").c_str(),
       "json: cannot unmarshal number into record field ApiKeyInfo.apiKey of type string"},
      {Into<ScimTokenCreatedResponse>(),
       R"({"token":8675309,"tokenId":"i","tenantId":"t","createdAt":null})",
       "json: cannot unmarshal number into record field ScimTokenCreatedResponse.token of type "
       "string"},
      {Into<AuthMetadata>(),
       R"({"key":"k","label":"l","required":true,"datatype":"n","defaultValue":1e400})",
       "json: cannot unmarshal number into value of type float64"},
      // A record that holds no secret still names the number.
      {Into<TessaryFilterData>(), R"({"version":1e400})",
       "json: cannot unmarshal number 1e400 into record field TessaryFilterData.version of type "
       "int32"},
      {Into<PaginatedTessaryResponse>(), R"({"limit":1,"offset":1e400,"total":0})",
       "json: cannot unmarshal number 1e400 into value of type float64"},
  });
}

TEST(BreltoKeyAndTessaryRecordsTest, ApiKeyInfoPresenceAndTimes) {
  ApiKeyInfo fresh;
  // A new record writes its required properties with their zero values, including an empty session
  // type that reading would reject, and leaves out lastUsed because nothing set it. Keys come out
  // sorted, not in the order of declaration.
  EXPECT_EQ(*fresh.MarshalJSON(),
            R"({"apiKey":"","apiKeyName":"","createdAt":"0001-01-01T00:00:00Z","description":"",)"
            R"("sessionType":"","ttl":"0001-01-01T00:00:00Z"})");

  // This one object goes through every reading below, so each expectation depends on the steps
  // before it and the order must be kept.
  ApiKeyInfo info;
  ASSERT_TRUE(info.UnmarshalJSON(KeyInfo() + "}").has_value());
  EXPECT_FALSE(info.HasLastUsed());
  // The pair tells two states apart that share a null pointer: false means the property was
  // absent, and true, further down, means it was given as null.
  EXPECT_EQ(info.GetLastUsedOk(), (std::pair<const runtime::Time*, bool>{nullptr, false}));
  EXPECT_EQ(info.GetApiKey(), "vx_s3cr3t");
  EXPECT_EQ(info.ToMap()->count("lastUsed"), 0u);
  // The time keeps its half second and its +02:00 offset; it is not converted to UTC on the way
  // out.
  EXPECT_EQ(*info.MarshalJSON(),
            R"({"apiKey":"vx_s3cr3t","apiKeyName":"ci","createdAt":"2024-01-01T00:00:00.5+02:00",)"
            R"("description":"d","sessionType":"apiKey","ttl":"2030-01-02T03:04:05Z"})");

  std::string json = KeyInfo() + R"(,"lastUsed":null})";
  // The search text includes the quotes, so the four characters replaced are the complete value
  // "ci" and what remains is a bare JSON null for apiKeyName. Replacing just the two letters would
  // give the string "null" instead.
  json.replace(json.find(R"("ci")"), 4, "null");
  ASSERT_TRUE(info.UnmarshalJSON(json).has_value());
  EXPECT_TRUE(info.HasLastUsed());
  EXPECT_EQ(info.GetLastUsed(), runtime::Time());
  EXPECT_EQ(info.GetLastUsedOk(), (std::pair<const runtime::Time*, bool>{nullptr, true}));
  // The object still held "ci" from the first reading. Null gives an empty name, so the earlier
  // value does not show through.
  EXPECT_EQ(info.GetApiKeyName(), "");
  EXPECT_TRUE(info.ToMap()->at("lastUsed").is_null());
  // Unset removes the presence mark as well as the null, so the key vanishes from the map instead
  // of being written as null.
  info.UnsetLastUsed();
  EXPECT_EQ(info.ToMap()->count("lastUsed"), 0u);

  // A failed reading keeps what the record held; an entry of the additional properties replaces
  // the declared key text when written.
  ASSERT_TRUE(info.UnmarshalJSON(KeyInfo() + R"(,"scope":"all"})").has_value());
  // The text is complete and passes the required check; it fails on "apikey", which differs from
  // the valid "apiKey" in one letter's case. The session type and "scope" of the reading before it
  // must both survive, which means a reading may replace the record only once everything has
  // succeeded.
  ASSERT_FALSE(info.UnmarshalJSON(KeyInfo("apikey") + "}"));
  EXPECT_EQ(info.GetSessionType().Value(), "apiKey");
  EXPECT_EQ(info.AdditionalProperties.at("scope"), "all");
  info.AdditionalProperties["apiKey"] = "replaced";
  EXPECT_EQ(info.ToMap()->at("apiKey"), "replaced");
}

TEST(BreltoKeyAndTessaryRecordsTest, ReadAndWrittenBack) {
  // Each row gives the input and the text expected after reading and writing it. Keys sort by
  // byte, so "TYPE" comes before "id". When two spellings fill one property the later wins:
  // "github" then "oidc" leaves type as "oidc", and the undeclared spelling is also kept. Null
  // becomes the zero value for a required property, as required turns false, but drops an optional
  // one such as tessaryNames, while an empty list is kept. The limit -1 passes because width is
  // checked, not sign. An offset of 9223372036854775807 is the largest int64.
  ExpectReadWrite({
      // Additional properties sort among the declared keys.
      {ReadWrite<ApiKeySettings>(),
       R"({"ttl":"2030-01-01T00:00:00Z","description":"d","apiKeyName":"k","a":1})",
       R"({"a":1,"apiKeyName":"k","description":"d","ttl":"2030-01-01T00:00:00Z"})"},
      {ReadWrite<DeleteApiKeyRequest>(), R"({"apiKeyName":"k","force":true})",
       R"({"apiKeyName":"k","force":true})"},
      {ReadWrite<AuthConnector>(), "{}", "{}"},
      {ReadWrite<AuthConnector>(), "null", "{}"},
      {ReadWrite<AuthConnector>(), R"({"id":"gh","type":"github","TYPE":"oidc"})",
       R"({"TYPE":"oidc","id":"gh","type":"oidc"})"},
      // The default value is required and free-form: null and numbers are kept as they are.
      {ReadWrite<AuthMetadata>(),
       R"({"key":"k","label":"l","required":null,"datatype":"int","defaultValue":5})",
       R"({"datatype":"int","defaultValue":5,"key":"k","label":"l","required":false})"},
      {ReadWrite<AuthMetadata>(),
       R"({"key":"k","label":"l","required":true,"datatype":"t","defaultValue":null})",
       R"({"datatype":"t","defaultValue":null,"key":"k","label":"l","required":true})"},
      {ReadWrite<AuthMetadata>(),
       R"({"key":"k","label":"l","required":true,"datatype":"o","defaultValue":{"b":[1.5,"x"]}})",
       R"({"datatype":"o","defaultValue":{"b":[1.5,"x"]},"key":"k","label":"l","required":true})"},
      {ReadWrite<CheckTessaryName200Response>(), R"({"available":null})", R"({"available":false})"},
      {ReadWrite<DeleteTessaryRequest>(), R"({"tessaryIds":[],"tessaryNames":null})",
       R"({"tessaryIds":[]})"},
      {ReadWrite<TessaryVersionsFilterOptions>(),
       R"({"cloudProviders":["aws","gcp"],"tessarys":[{"version":2147483647}]})",
       R"({"cloudProviders":["aws","gcp"],"tessarys":[{"version":2147483647}]})"},
      // Offsets and totals are 64-bit.
      {ReadWrite<PaginatedTessaryResponse>(),
       R"({"limit":-1,"offset":9223372036854775807,"total":4294967296})",
       R"({"limit":-1,"offset":9223372036854775807,"total":4294967296})"},
      {ReadWrite<PaginatedTessaryResponse>(), R"({"limit":1,"offset":0,"total":0,"tessarys":[]})",
       R"({"limit":1,"offset":0,"tessarys":[],"total":0})"},
      {ReadWrite<PaginatedTemplateTessaryResponse>(),
       R"({"limit":1,"offset":0,"total":1,"tessarys":[{"tessaryId":"t","name":"n","owner":"o",)"
       R"("cloudProvider":"civo","x":1}]})",
       R"({"limit":1,"offset":0,"tessarys":[{"cloudProvider":"civo","name":"n","owner":"o",)"
       R"("tessaryId":"t","x":1}],"total":1})"},
      // token_link keeps its underscore; the camel-case spelling differs by more than case.
      {ReadWrite<ProvidersResponse>(),
       R"({"name":"GitHub","configured":false,"token_link":"https://t","tokenLink":"x"})",
       R"({"configured":false,"name":"GitHub","tokenLink":"x","token_link":"https://t"})"},
      {ReadWrite<TessaryMetadata>(), "{}", "{}"},
      {ReadWrite<TessaryMetadata>(),
       R"({"targetCompute":[{"id":"aws-ecs","cloudProvider":"aws"}],"iacType":[{"id":"Terraform",)"
       R"("supported":true}],"cloudProvider":[{"id":"gcp","docLink":"d","imageLink":null}]})",
       R"({"cloudProvider":[{"docLink":"d","id":"gcp"}],"iacType":[{"id":"Terraform",)"
       R"("supported":true}],"targetCompute":[{"cloudProvider":"aws","id":"aws-ecs"}]})"},
      {ReadWrite<CloudProviderMetadata>(), R"({"id":null,"name":"n"})", R"({"name":"n"})"},
      // A key equal to a declared name apart from letter case fills the property and is kept.
      {ReadWrite<TessaryUpdate>(), R"({"NAME":"n"})", R"({"NAME":"n","name":"n"})"},
      {ReadWrite<TessaryUpdate>(), R"({"name":"a","Name":"b"})", R"({"Name":"b","name":"b"})"},
      {ReadWrite<TessaryUpload>(), R"({"name":null,"labels":[]})", R"({"labels":[],"name":""})"},
      {ReadWrite<TessaryUpload>(),
       R"({"name":"n","coreConfig":{"provider":"aws","extra":1},"components":[{"name":"c"}]})",
       R"({"components":[{"name":"c"}],"coreConfig":{"extra":1,"provider":"aws"},"name":"n"})"},
  });
}

TEST(BreltoKeyAndTessaryRecordsTest, WhatANewOrEmptiedRecordWrites) {
  EXPECT_EQ(*TessaryUpload().MarshalJSON(), R"({"name":""})");
  EXPECT_EQ(*PaginatedTessaryResponse().MarshalJSON(), R"({"limit":0,"offset":0,"total":0})");
  EXPECT_EQ(*AuthMetadata().MarshalJSON(),
            R"({"datatype":"","defaultValue":null,"key":"","label":"","required":false})");
  AuthMetadata metadata;
  // The pointer leads to the record's own field and the flag is true even though the value is
  // null, because null is a legitimate default value here and not a sign of absence.
  EXPECT_EQ(metadata.GetDefaultValueOk(),
            (std::pair<const runtime::Any*, bool>{&metadata.DefaultValue, true}));

  TessaryUpdate update;
  update.SetDescription("d");
  EXPECT_EQ(*update.MarshalJSON(), R"({"description":"d"})");
  // Reading {} succeeds since an update requires nothing, and it also clears the description that
  // the setter had stored.
  ASSERT_TRUE(update.UnmarshalJSON("{}").has_value());
  EXPECT_FALSE(update.HasDescription());
  EXPECT_FALSE(update.HasName());

  DeleteTessaryRequest request;
  request.SetTessaryIds({"a"});
  EXPECT_EQ(*request.MarshalJSON(), R"({"tessaryIds":["a"]})");

  // The nested configuration is a copy, and an absent one reads as empty.
  TessaryUpload upload;
  // The getter below returns an empty configuration instead of failing, so this check is the way
  // to tell an absent one from one that was set but is empty.
  EXPECT_FALSE(upload.HasCoreConfig());
  EXPECT_EQ(*upload.GetCoreConfig().MarshalJSON(), "{}");
  TessaryConfigCore core;
  core.SetProvider(CloudProvider("gcp"));
  upload.SetCoreConfig(core);
  // Changing the local record after handing it over must not reach the upload, which still reports
  // "gcp".
  core.SetProvider(CloudProvider("aws"));
  EXPECT_EQ(upload.GetCoreConfig().GetProvider().Value(), "gcp");

  // Reading again forgets what the earlier reading set.
  CheckTessaryName200Response answer;
  ASSERT_TRUE(answer.UnmarshalJSON(R"({"available":true,"error":"e","x":1})").has_value());
  // The second text names neither error nor x, so both would remain if reading merged into the
  // record instead of replacing it, additional properties included.
  ASSERT_TRUE(answer.UnmarshalJSON(R"({"available":false})").has_value());
  EXPECT_FALSE(answer.HasError());
  EXPECT_TRUE(answer.AdditionalProperties.empty());
}

}  // namespace
}  // namespace kelvane::client::brelto
