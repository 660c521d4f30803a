// The record family's rules on the records that show them: the topology metadata (a map of
// records held by reference, a record with required properties), an allowed custom module
// (nullable and case-folded properties) and the readiness report (a map of any held by
// reference).

#include <gtest/gtest.h>

#include "client/dunmor/models.hpp"

namespace kelvane::client::dunmor {
namespace {

TEST(DunmorRecordsTest, FreshFilesValueWritesItsRequiredTextsSorted) {
  TopologyMetadataFilesValue value;
  EXPECT_EQ(*value.MarshalJSON(), R"({"content":"","name":""})");
  value.SetIsDirectory(false);
  EXPECT_EQ(*value.MarshalJSON(), R"({"content":"","isDirectory":false,"name":""})");
  value.AdditionalProperties["name"] = "from additional";
  value.SetContent("<a & b>");
  EXPECT_EQ(*value.MarshalJSON(),
            R"({"content":"\u003ca \u0026 b\u003e","isDirectory":false,"name":"from additional"})");
}

TEST(DunmorRecordsTest, RequiredChecksNameTheFirstMissingPropertyAndLeaveTheRecord) {
  TopologyMetadataFilesValue value;
  ASSERT_TRUE(value.UnmarshalJSON(R"({"name":"a","content":"b","type":"t"})").has_value());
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
  for (const auto& c : cases) {
    auto read = value.UnmarshalJSON(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().What(), c.error);
    EXPECT_EQ(value.GetName(), "a");
    EXPECT_EQ(value.GetType(), "t");
  }
  ASSERT_TRUE(value.UnmarshalJSON(R"({"name":null,"content":null,"size":3})").has_value());
  EXPECT_EQ(value.GetName(), "");
  EXPECT_FALSE(value.HasType());
  EXPECT_EQ(*value.MarshalJSON(), R"({"content":"","name":"","size":3})");
}

TEST(DunmorRecordsTest, MetadataKeepsWhatItDoesNotDeclareAndFailsOnABadEntry) {
  TopologyMetadata metadata;
  EXPECT_EQ(*metadata.MarshalJSON(), "{}");
  metadata.SetFiles(std::map<std::string, TopologyMetadataFilesValue>{});
  EXPECT_EQ(*metadata.MarshalJSON(), R"({"files":{}})");
  metadata.SetFiles(std::nullopt);
  EXPECT_TRUE(metadata.HasFiles());
  EXPECT_EQ(*metadata.MarshalJSON(), R"({"files":null})");

  ASSERT_TRUE(metadata
                  .UnmarshalJSON(R"({"files":{"a.txt":{"name":"a.txt","content":"x"}},)"
                                 R"("owner":{"n":[1,2]},"big":9007199254740993})")
                  .has_value());
  EXPECT_EQ(metadata.GetFiles().at("a.txt").GetContent(), "x");
  EXPECT_EQ(*metadata.MarshalJSON(),
            R"({"big":9007199254740992,"files":{"a.txt":{"content":"x","name":"a.txt"}},)"
            R"("owner":{"n":[1,2]}})");

  auto bad = metadata.UnmarshalJSON(R"({"files":{"b":{"name":"b"}}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().What(), "no value given for required property content");
  bad = metadata.UnmarshalJSON(R"({"files":{"b":null}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().What(), "no value given for required property name");
  EXPECT_EQ(metadata.GetFiles().size(), 1u);

  ASSERT_TRUE(metadata.UnmarshalJSON("null").has_value());
  EXPECT_FALSE(metadata.HasFiles());
  EXPECT_TRUE(metadata.AdditionalProperties.empty());
  EXPECT_FALSE(metadata.UnmarshalJSON("[]").has_value());
}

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
  module.UnsetMinVersion();
  module.SetMaxVersion("2");
  EXPECT_EQ(*module.MarshalJSON(),
            R"({"Provider":"aws","baseId":"b","maxVersion":"2","provider":"aws"})");

  auto read = module.UnmarshalJSON(R"({"BaseId":"x"})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), "no value given for required property baseId");
  read = module.UnmarshalJSON(R"({"baseId":"x","minVersion":3})");
  ASSERT_FALSE(read.has_value());
}

TEST(DunmorRecordsTest, EnumerationsCheckOnReadingOnly) {
  CloudProvider provider("AWS");
  EXPECT_FALSE(provider.IsValid());
  EXPECT_EQ(*provider.MarshalJSON(), "\"AWS\"");
  auto read = provider.UnmarshalJSON("\" aws\"");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().What(), " aws is not a valid CloudProvider");
  EXPECT_EQ(provider.Value(), "AWS");
  ASSERT_TRUE(provider.UnmarshalJSON("\"aws\"").has_value());
  EXPECT_TRUE(provider.IsValid());
  EXPECT_EQ(provider.Ptr()->Value(), "aws");
  EXPECT_TRUE(ConnectionType("DEPENDSON").IsValid());
  EXPECT_FALSE(ConnectionType("dependsOn").IsValid());
}

TEST(DunmorRecordsTest, AnyMapHeldByReference) {
  ReadinessProbe200Response report;
  ASSERT_TRUE(report.UnmarshalJSON(R"({"metadata":{},"status":"Ready","x":1e23})").has_value());
  EXPECT_TRUE(report.HasMetadata());
  EXPECT_EQ(*report.MarshalJSON(), R"({"metadata":{},"status":"Ready","x":1e+23})");
  ASSERT_TRUE(report.UnmarshalJSON(R"({"metadata":null})").has_value());
  EXPECT_FALSE(report.HasMetadata());
  EXPECT_EQ(report.GetMetadataOk().second, false);
}

}  // namespace
}  // namespace kelvane::client::dunmor
