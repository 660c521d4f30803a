// The Tessary records as the import sends and receives them: the creation body, a nullable
// record, a list answer that fails as a whole, the cloud provider check and the two ways of
// answering for an absent map.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "client/brelto/model_cloud_config.hpp"
#include "client/brelto/model_cloud_provider.hpp"
#include "client/brelto/model_component.hpp"
#include "client/brelto/model_governance_version_description.hpp"
#include "client/brelto/model_iac_type.hpp"
#include "client/brelto/model_owner_type.hpp"
#include "client/brelto/model_policy_provider.hpp"
#include "client/brelto/model_status.hpp"
#include "client/brelto/model_target_compute.hpp"
#include "client/brelto/model_tenant.hpp"
#include "client/brelto/model_tessary.hpp"
#include "client/brelto/model_tessary_config_core.hpp"
#include "client/brelto/model_tessary_create.hpp"
#include "client/runtime/codec.hpp"

namespace kelvane::client::brelto {
namespace {

// The body is compared as text, so the order of its keys counts: they come out sorted by key, with
// the name last although it is set first. Labels stay out of the first body because nothing has
// set them yet.
TEST(BreltoRecordsTest, TessaryCreateAsTheImportSendsIt) {
  TessaryCreate create;
  create.SetName("web");
  TessaryConfigCore core;
  core.SetProvider(CloudProvider("aws"));
  create.SetCoreConfig(core);
  create.SetIncludeDefaultPolicies(true);
  EXPECT_EQ(*create.MarshalJSON(),
            R"({"coreConfig":{"provider":"aws"},"includeDefaultPolicies":true,"name":"web"})");
  // Setting an empty list is not the same as leaving it unset: from here on the key is sent with
  // [].
  create.SetLabels({});
  create.SetName("a b.c");  // the documented name pattern is never checked
  EXPECT_EQ(*create.MarshalJSON(),
            R"({"coreConfig":{"provider":"aws"},"includeDefaultPolicies":true,"labels":[],)"
            R"("name":"a b.c"})");
}

// Required numbers and flags start at zero in a record declared as a local (default-initialised),
// whatever its storage held before.
TEST(BreltoRecordsTest, AFreshRecordHoldsZeroValues) {
  // The buffer is aligned and sized for the record so that it can be built in place. The 0xff fill
  // makes a number or flag that its constructor forgets show up as something other than zero.
  alignas(Tessary) unsigned char storage[sizeof(Tessary)];
  std::memset(storage, 0xff, sizeof(storage));
  // There are no parentheses after the type on purpose: with them the storage could be zeroed
  // before construction, and a member without an initialiser would go unnoticed.
  Tessary* tessary = new (storage) Tessary;
  EXPECT_EQ(*tessary->MarshalJSON(), R"({"name":"","uuid":"","version":0})");
  // The record lives in a local buffer, so its destructor is called by hand and there is nothing
  // to delete.
  tessary->~Tessary();
}

TEST(BreltoRecordsTest, AppliedGovernanceVersionIsANullableRecord) {
  // The closing brace is left off so that each reading below can append one more field.
  const std::string base = R"({"name":"t","uuid":"u","version":3)";
  Tessary tessary;
  ASSERT_TRUE(tessary.UnmarshalJSON(base + "}").has_value());
  EXPECT_FALSE(tessary.HasAppliedGovernanceVersion());
  EXPECT_EQ(tessary.GetVersion(), 3);
  EXPECT_FALSE(tessary.HasArchived());

  // A null counts as given. The record then reports the field as present with no value behind it,
  // which the pair {nullptr, true} expresses, and writes the null back out.
  ASSERT_TRUE(tessary.UnmarshalJSON(base + R"(,"appliedGovernanceVersion":null})").has_value());
  EXPECT_TRUE(tessary.HasAppliedGovernanceVersion());
  EXPECT_EQ(tessary.GetAppliedGovernanceVersionOk(),
            (std::pair<const GovernanceVersionDescription*, bool>{nullptr, true}));
  EXPECT_TRUE(tessary.ToMap()->at("appliedGovernanceVersion").is_null());

  // A reading into the same record replaces the null, and both members of the nested object return
  // in the output.
  ASSERT_TRUE(
      tessary.UnmarshalJSON(base + R"(,"appliedGovernanceVersion":{"OwnerType":"Tenant","v":1}})")
          .has_value());
  EXPECT_EQ(tessary.GetAppliedGovernanceVersion().GetOwnerType().Value(), "Tenant");
  EXPECT_EQ(*tessary.MarshalJSON(),
            R"({"appliedGovernanceVersion":{"OwnerType":"Tenant","v":1},"name":"t","uuid":"u",)"
            R"("version":3})");

  // Enum texts match by exact case, so tenant is refused where Tenant was read. The nested error
  // comes out as the error of the whole reading.
  auto read =
      tessary.UnmarshalJSON(base + R"(,"appliedGovernanceVersion":{"OwnerType":"tenant"}})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), "tenant is not a valid OwnerType");

  // The wrapper on its own: set first, then read; a failed reading keeps it set.
  NullableGovernanceVersionDescription wrapper;
  EXPECT_EQ(*wrapper.MarshalJSON(), "null");
  // The version is a quoted text here, not a number, so the reading fails and leaves the wrapper
  // set with no record in it.
  ASSERT_FALSE(wrapper.UnmarshalJSON(R"({"version":"3"})").has_value());
  EXPECT_TRUE(wrapper.IsSet());
  EXPECT_EQ(wrapper.Get(), nullptr);
  ASSERT_TRUE(wrapper.UnmarshalJSON(R"({"name":"g"})").has_value());
  EXPECT_EQ(wrapper.Get()->GetName(), "g");
  EXPECT_EQ(*wrapper.MarshalJSON(), R"({"name":"g"})");
}

TEST(BreltoRecordsTest, OneBadTessaryFailsTheWholeList) {
  // The fault lies at a different place in each case: in the second record of a list, in a field
  // of a record, or inside a nested object or list. The message gives the offending value or
  // property, not its position.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{"name":"a","uuid":"1","version":1},{"name":"b","version":1}])",
       "no value given for required property uuid"},
      {R"([{"name":"a","uuid":"1","version":1,"status":"Completed"}])",
       "Completed is not a valid Status"},
      {R"([{"name":"a","uuid":"1","version":1,"coreConfig":{"targetIac":["terraform"]}}])",
       "terraform is not a valid IacType"},
      {R"([{"name":"a","uuid":"1","version":1,"components":[{"type":"cloud"}]}])",
       "no value given for required property name"},
      {R"([{"name":"a","uuid":"1","version":1,"coreConfig":{"policySettings":)"
       R"({"providers":["k8s","oci"]}}}])",
       "oci is not a valid PolicyProvider"},
  };
  for (const auto& c : cases) {
    std::vector<Tessary> tessarys;
    auto read = runtime::UnmarshalValue(c.json, tessarys);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().What(), c.error);
  }
}

TEST(BreltoRecordsTest, CloudProviderFromValue) {
  // This function checks its text and can fail, while the constructor used further down accepts
  // k8s and leaves it to IsValid to tell.
  EXPECT_EQ(NewCloudProviderFromValue("aws")->Value(), "aws");
  EXPECT_EQ(NewCloudProviderFromValue("AWS").error().What(),
            "invalid value 'AWS' for CloudProvider: valid values are [aws gcp azure civo]");
  EXPECT_FALSE(CloudProvider("k8s").IsValid());
  EXPECT_TRUE(PolicyProvider("k8s").IsValid());
  EXPECT_TRUE(TargetCompute("k8s").IsValid());
}

// A free-form object answers an empty object while absent; a map of texts answers none.
TEST(BreltoRecordsTest, AbsentMapsAnswerAsTheirHolding) {
  Component component;
  EXPECT_FALSE(component.GetComponentTraitsOk().second);
  ASSERT_NE(component.GetComponentTraitsOk().first, nullptr);
  EXPECT_TRUE(component.GetComponentTraitsOk().first->empty());
  CloudConfig config;
  // Only the flag tells absence for both kinds of map, since the pointer for the traits above is
  // not null even when they are absent.
  EXPECT_EQ(config.GetArgumentsOk(),
            (std::pair<const std::map<std::string, std::string>*, bool>{nullptr, false}));
}

}  // namespace
}  // namespace kelvane::client::brelto
