/*
 * Tests the block type words, the splitting, joining and classifying of block addresses, and the
 * checks on settings of the terraform block. Most cases are tables run in a loop, with the input
 * streamed into the failure message to tell which row failed. ASSERT guards the places where a
 * result is opened next, because a failed ASSERT leaves the test before the value or error is
 * read.
 */
#include "parser/address.hpp"

#include <gtest/gtest.h>

#include "parser/terraform_config.hpp"

namespace kelvane::parser {
namespace {

TEST(TFBlockTypeTest, KnownWordsAreValidAndOthersAreNot) {
  for (std::string_view word : {"terraform", "provider", "variable", "locals", "output", "resource",
                                "data", "module", "moved"}) {
    EXPECT_TRUE(TFBlockType(std::string(word)).Valid()) << word;
    ASSERT_TRUE(NewTFBlockType(word).has_value()) << word;
  }
  // Near misses: a different letter case, the empty word, and "local", which is not the block word
  // "locals".
  for (std::string_view word : {"check", "Resource", "", "local", "import"}) {
    EXPECT_FALSE(TFBlockType(std::string(word)).Valid()) << word;
    auto type = NewTFBlockType(word);
    ASSERT_FALSE(type.has_value()) << word;
    EXPECT_EQ(type.error().What(), "invalid TF block type");
  }
}

TEST(HCLBlockAddressTest, PartsMergeAndIdentifier) {
  // An empty address still has one part, and two dots in a row keep the empty part between them
  // instead of collapsing.
  EXPECT_EQ(HCLBlockAddress("").Parts(), std::vector<std::string>{""});
  EXPECT_EQ(HCLBlockAddress("a..b").Parts(), (std::vector<std::string>{"a", "", "b"}));
  // Merging with an empty address on either side adds no dot.
  EXPECT_EQ(HCLBlockAddress("module.x").Merge(HCLBlockAddress("")).String(), "module.x");
  EXPECT_EQ(HCLBlockAddress("").Merge(HCLBlockAddress("dynamic")).String(), "dynamic");
  EXPECT_EQ(HCLBlockAddress("resource.a.b").Merge(HCLBlockAddress("lifecycle")).String(),
            "resource.a.b.lifecycle");
  EXPECT_EQ(HCLBlockAddress("provider.aws.west").Identifier(), "provider_aws_west");
}

// One row of the kind table. Rows are filled by position, so the order of the flags must stay in
// step with the columns below.
struct AsCase {
  std::string address;
  bool variable, local, output, module, data, resource, provider;
};

TEST(HCLBlockAddressTest, KindTestsMatchExactPartCountAndCase) {
  // No row has more than one true flag, because each kind needs a different first word.
  // "module.a.b" and "provider.a.b.c" have one part too many, "resource.label" and "variable" one
  // too few, and "Module.x" differs only in case. The empty address has one empty part and matches
  // nothing.
  const AsCase cases[] = {
      {"variable.region", true, false, false, false, false, false, false},
      {"locals.tags", false, true, false, false, false, false, false},
      {"output.id", false, false, true, false, false, false, false},
      {"module.vpc", false, false, false, true, false, false, false},
      {"module.a.b", false, false, false, false, false, false, false},
      {"Module.x", false, false, false, false, false, false, false},
      {"data.aws_ami.base", false, false, false, false, true, false, false},
      {"resource.aws_s3_bucket.logs", false, false, false, false, false, true, false},
      {"resource.label", false, false, false, false, false, false, false},
      {"provider.aws", false, false, false, false, false, false, true},
      {"provider.aws.west", false, false, false, false, false, false, true},
      {"provider.a.b.c", false, false, false, false, false, false, false},
      {"variable", false, false, false, false, false, false, false},
      {"", false, false, false, false, false, false, false},
  };
  for (const AsCase& c : cases) {
    HCLBlockAddress a(c.address);
    EXPECT_EQ(a.IsVariableBlockAddress(), c.variable) << c.address;
    EXPECT_EQ(a.IsLocalBlockAddress(), c.local) << c.address;
    EXPECT_EQ(a.IsOutputBlockAddress(), c.output) << c.address;
    EXPECT_EQ(a.IsModuleCallBlockAddress(), c.module) << c.address;
    EXPECT_EQ(a.IsDataBlockAddress(), c.data) << c.address;
    EXPECT_EQ(a.IsResourceBlockAddress(), c.resource) << c.address;
    EXPECT_EQ(a.IsProviderBlockAddress(), c.provider) << c.address;
  }
}

TEST(HCLBlockAddressTest, KindTestsReturnTheirParts) {
  // An empty optional never equals a string, so these can be compared directly. The kinds that
  // return a struct need the ASSERT first, because their fields are read through the optional.
  EXPECT_EQ(HCLBlockAddress("variable.region").AsVariableBlockAddress(), "region");
  EXPECT_EQ(HCLBlockAddress("locals.tags").AsLocalBlockAddress(), "tags");
  EXPECT_EQ(HCLBlockAddress("output.id").AsOutputBlockAddress(), "id");
  EXPECT_EQ(HCLBlockAddress("module.vpc").AsModuleCallBlockAddress(), "vpc");
  auto data = HCLBlockAddress("data.aws_ami.base").AsDataBlockAddress();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, "aws_ami");
  EXPECT_EQ(data->name, "base");
  auto resource = HCLBlockAddress("resource.aws_s3_bucket.logs").AsResourceBlockAddress();
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->type, "aws_s3_bucket");
  EXPECT_EQ(resource->name, "logs");
  // Both provider forms match, and a missing alias comes back as an empty string rather than as no
  // result.
  auto plain = HCLBlockAddress("provider.aws").AsProviderBlockAddress();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "aws");
  EXPECT_EQ(plain->alias, "");
  auto aliased = HCLBlockAddress("provider.aws.west").AsProviderBlockAddress();
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->name, "aws");
  EXPECT_EQ(aliased->alias, "west");
}

TEST(HCLBlockAddressTest, Constructors) {
  EXPECT_EQ(NewHCLBlockAddress({"a", "b", "c"}).String(), "a.b.c");
  // The vector is spelled out to reach the second overload; a plain brace list of literals goes to
  // the initializer_list one. No parts give the empty address.
  EXPECT_EQ(NewHCLBlockAddress(std::vector<std::string>{}).String(), "");
  EXPECT_EQ(TFVariableBlockAddress("region").String(), "variable.region");
  EXPECT_EQ(TFLocalBlockAddress("tags").String(), "locals.tags");
  EXPECT_EQ(TFModuleCallBlockAddress("vpc").String(), "module.vpc");
  EXPECT_EQ(TFDataBlockAddress("aws_ami", "base").String(), "data.aws_ami.base");
  EXPECT_EQ(TFResourceBlockAddress("aws_s3_bucket", "logs").String(),
            "resource.aws_s3_bucket.logs");
  // An empty alias must leave no trailing dot, so this is the same key as an address written
  // without an alias.
  EXPECT_EQ(TFProviderBlockAddress("aws", "").String(), "provider.aws");
  EXPECT_EQ(TFProviderBlockAddress("aws", "west").String(), "provider.aws.west");
  EXPECT_EQ(HCLBlockAddressFromTypeAndLabels("lifecycle", {}).String(), "lifecycle");
  EXPECT_EQ(HCLBlockAddressFromTypeAndLabels("backend", {"s3"}).String(), "backend.s3");
}

// The second argument selects which list of names the key is checked against, so a key is valid
// only together with its config type.
TEST(TerraformConfigTest, KeysAreCheckedAgainstTheirConfigType) {
  auto attribute = NewTerraformConfig("required_version", "attribute");
  ASSERT_TRUE(attribute);
  EXPECT_EQ(attribute->ConfigType(), TFConfigType::kAttribute);
  EXPECT_EQ(attribute->Key(), "required_version");
  EXPECT_FALSE(attribute->IsBlockBackend());

  auto backend = NewTerraformConfig("backend", "nested_block");
  ASSERT_TRUE(backend);
  EXPECT_TRUE(backend->IsBlockBackend());
  // A valid nested block other than "backend", which shows that IsBlockBackend depends on the key
  // and not just on the config type.
  EXPECT_FALSE(NewTerraformConfig("cloud", "nested_block")->IsBlockBackend());

  struct Bad {
    std::string key, config_type, message;
  };
  // Messages are compared whole, so the order of the listed valid values is fixed here too; adding
  // or reordering a name means changing these texts. In the last row the key would be fine as a
  // nested block, yet the error names the config type, since "block" is not an accepted one.
  const Bad bad[] = {
      {"foo", "attribute",
       "invalid attribute 'foo' for terraform block: valid values are [language experiments "
       "required_version]"},
      {"foo", "nested_block",
       "invalid nested block type 'foo' for terraform block: valid values are [backend "
       "provider_meta required_providers cloud]"},
      // A block type is not an attribute name and the other way round.
      {"backend", "attribute",
       "invalid attribute 'backend' for terraform block: valid values are [language experiments "
       "required_version]"},
      {"backend", "block", "invalid terraform config type: block"},
  };
  for (const Bad& b : bad) {
    auto config = NewTerraformConfig(b.key, b.config_type);
    // Stops at the first row that is wrongly accepted, since there would be no error to read from
    // it.
    ASSERT_FALSE(config) << b.key;
    EXPECT_EQ(config.error().What(), b.message);
  }
}

}  // namespace
}  // namespace kelvane::parser
