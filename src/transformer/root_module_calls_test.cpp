// The module-calls step: identifiers, inputs, depends_on parents and providers.

#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using parser::HCLBlockAddress;
using testing::Fixture;
using testing::TempDir;

// Parsing and analysis happen inside this call, so a test whose configuration names a local source
// directory writes that directory first. The default version is v3, where a module call with a
// local path and a recorded directory stays at the root; a test that needs the import strategy to
// decide passes "v4".
Fixture Load(const TempDir& dir, const std::string& main_tf, std::string_view version = "v3") {
  dir.Write("main.tf", main_tf);
  return Fixture::Load(dir.Path(), version);
}

// The metadata selects which blocks get a call and supplies their ids. The fixture is const, but
// its transformer keeps the rewritten blocks between calls, so a second call on the same fixture
// can reuse what an earlier step made.
Result<ModuleCallIndex> BuildIndex(const Fixture& f, const BlockToModuleCallMetadata& metadata) {
  return f.transformer->RootModuleCallsTransformer()(f.ctx, metadata);
}

std::string Json(const nlohmann::json& value) {
  // A failed write becomes a marker text, so the comparison fails with something readable instead
  // of dereferencing an error.
  return base::WriteJson(value).value_or("<bad json>");
}

// The steps share the rewrite of each wrapped block: the module calls must not depend on
// whether the local modules were built first, nor change when a step runs again.
TEST(RootModuleCallsTest, InputsDoNotDependOnTheOrderOfSteps) {
  TempDir dir;
  const std::string main_tf = R"(locals {
  name = "app"
}
resource "a" "first" {
  tags = { Name = "${local.name}-1" }
}
resource "a" "second" {
  after = a.first.id
  name  = local.name
}
)";
  // Metadata() builds the local modules to learn the block addresses, so this fixture has its
  // rewrites made before the module-calls step runs. The second fixture, loaded from the same
  // directory, takes this metadata and therefore starts without them.
  const Fixture fresh = Load(dir, main_tf);
  const BlockToModuleCallMetadata metadata = fresh.Metadata();
  // Dereferences the result unchecked, so each index is asserted before it is passed here.
  auto inputs = [](const Result<ModuleCallIndex>& index) {
    std::map<std::string, std::string> out;
    for (const auto& [address, call] : *index) out[address.String()] = Json(call.ModuleConfig());
    return out;
  };
  const Fixture direct = Load(dir, main_tf);
  auto alone = BuildIndex(direct, metadata);
  ASSERT_TRUE(alone) << alone.error().What();
  // The result is dropped on purpose: the call is made for its effect on the rewrites the steps
  // share.
  direct.LocalModules();
  auto again = BuildIndex(direct, metadata);
  ASSERT_TRUE(again) << again.error().What();
  EXPECT_EQ(inputs(alone), inputs(again));
  auto after_modules = BuildIndex(fresh, metadata);
  ASSERT_TRUE(after_modules) << after_modules.error().What();
  EXPECT_EQ(inputs(alone), inputs(after_modules));
  // A wrapped block's inputs are whole values under the generated variable names. For after =
  // a.first.id the input is the output "this" of the parent's module, and the trailing .id stays
  // in the generated module's text.
  EXPECT_EQ(
      inputs(alone).at("resource.a.second"),
      R"({"locals_name":"${local.name}","resource_a_first":"${module.resource_a_first.this}"})");
}

TEST(RootModuleCallsTest, WrappedResourceAndRootModuleCall) {
  TempDir dir;
  dir.Write("net/main.tf", "");
  const Fixture f = Load(dir, R"(resource "aws_instance" "web" {
  subnet = module.network.vpc_id
  region = var.region
  provider = aws.west
}
module "network" {
  source = "./net"
  cidr   = "10.0.0.0/16"
}
variable "region" {}
provider "aws" {
  alias = "west"
}
)");
  // Ids are given by hand here, so the checks on Id() show that they pass through unchanged.
  auto index =
      BuildIndex(f, {{HCLBlockAddress("resource.aws_instance.web"), ModuleCallMetadata("r1")},
                     {HCLBlockAddress("module.network"), ModuleCallMetadata("r2")}});
  ASSERT_TRUE(index) << index.error().What();
  const ModuleCall& web = index->at(HCLBlockAddress("resource.aws_instance.web"));
  EXPECT_EQ(web.Id(), "r1");
  EXPECT_EQ(web.Identifier(), "resource_aws_instance_web");
  // The network module stays at the root, so the reference is module.network with no ".this". The
  // provider argument is not an input; it turns up in ProviderRefs instead.
  EXPECT_EQ(Json(web.ModuleConfig()),
            R"({"module_network":"${module.network}","region":"${var.region}"})");
  EXPECT_EQ(web.ProviderRefs(), (std::vector<ProviderRef>{{"aws", "west"}}));
  const ModuleCall& network = index->at(HCLBlockAddress("module.network"));
  EXPECT_EQ(network.Id(), "r2");
  EXPECT_EQ(network.Identifier(), "network");
  // The source argument is left out of the inputs of a call kept at the root.
  EXPECT_EQ(Json(network.ModuleConfig()), R"({"cidr":"10.0.0.0/16"})");
}

// A call kept at the root has no generated variables in between, so references are rewritten
// inside its own argument values.
TEST(RootModuleCallsTest, RootInputsRewriteWholeReferencesAndKeepNumbersExact) {
  TempDir dir;
  dir.Write("net/main.tf", "");
  // The data block's reference text contains the resource's: data.aws_ami.ubuntu ends in
  // aws_ami.ubuntu. Replacing plain substrings would corrupt "ami", while in "ami2" the same words
  // after the interpolation are literal text and must stay. "big" has 33 significant digits, more
  // than a double can hold.
  const Fixture f = Load(dir, R"(data "aws_ami" "ubuntu" {}
resource "aws_ami" "ubuntu" {}
module "network" {
  source  = "./net"
  ami     = data.aws_ami.ubuntu.id
  ami2    = "${aws_ami.ubuntu.id}-data.aws_ami.ubuntu.id"
  keyed   = { (aws_ami.ubuntu.id) = 1 }
  count_a = 3
  big     = 123456789012345678901234567890.125
}
)");
  auto index = BuildIndex(f, f.Metadata());
  ASSERT_TRUE(index) << index.error().What();
  const nlohmann::json& inputs = index->at(HCLBlockAddress("module.network")).ModuleConfig();
  EXPECT_EQ(Json(inputs),
            R"({"ami":"${module.data_aws_ami_ubuntu.this.id}",)"
            R"("ami2":"${module.resource_aws_ami_ubuntu.this.id}-data.aws_ami.ubuntu.id",)"
            R"("big":123456789012345678901234567890.125,"count_a":3,)"
            R"("keyed":{"${(module.resource_aws_ami_ubuntu.this.id)}":1}})");
  // Small integers are held in the exact form too, not just those a double would round.
  EXPECT_TRUE(base::IsExactNumber(inputs.at("count_a")));
}

TEST(RootModuleCallsTest, DependsOnRefsFollowTheListAndNeedMetadata) {
  TempDir dir;
  const Fixture f = Load(dir, R"(resource "a" "one" {}
resource "a" "two" {}
resource "a" "three" {
  depends_on = [a.two, a.one]
}
)");
  BlockToModuleCallMetadata metadata = f.Metadata();
  auto index = BuildIndex(f, metadata);
  ASSERT_TRUE(index) << index.error().What();
  // The parents come in the order of the depends_on list, two before one, although the blocks are
  // declared the other way round. Each entry pairs the parent's metadata id with its module call
  // identifier.
  EXPECT_EQ(index->at(HCLBlockAddress("resource.a.three")).DependsOnRefs(),
            (std::vector<DependsOnRef>{{"id-resource.a.two", "resource_a_two"},
                                       {"id-resource.a.one", "resource_a_one"}}));

  // With the parent's metadata gone the whole step fails, rather than leaving the dependency out.
  metadata.erase(HCLBlockAddress("resource.a.one"));
  auto missing = BuildIndex(f, metadata);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(),
            "dependency block resource.a.one not found in blockToModuleIdentifier map");
}

TEST(RootModuleCallsTest, MetadataFailures) {
  TempDir dir;
  const Fixture f = Load(dir, "resource \"a\" \"b\" {}\n");
  // Blocks without metadata are passed over, so empty metadata gives an empty index and no error,
  // although the configuration has a block.
  auto empty = BuildIndex(f, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // One address without a block fails the whole index, even though the other entry is valid.
  auto unknown = BuildIndex(f, {{HCLBlockAddress("resource.a.b"), ModuleCallMetadata("1")},
                                {HCLBlockAddress("resource.a.zzz"), ModuleCallMetadata("2")}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().What(),
            "internal error: block resource.a.zzz not found in tf configuration");
}

TEST(RootModuleCallsTest, RefusesTwoBlocksWithOneIdentifier) {
  TempDir dir;
  // Replacing each "." with "_" maps both resource.a_b.c and resource.a.b_c to resource_a_b_c.
  const Fixture f = Load(dir, R"(resource "a_b" "c" {}
resource "a" "b_c" {}
)");
  auto index = BuildIndex(f, {{HCLBlockAddress("resource.a_b.c"), ModuleCallMetadata("1")},
                              {HCLBlockAddress("resource.a.b_c"), ModuleCallMetadata("2")}});
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().What(),
            "blocks resource.a.b_c and resource.a_b.c would get the same module call identifier "
            "resource_a_b_c");
}

TEST(RootModuleCallsTest, WrappedInputsOnlyForWhatTheModuleDeclares) {
  TempDir dir;
  // The resource is read in depends_on only: the generated module declares no variable for it,
  // so the module call passes no input for it either.
  const Fixture f = Load(dir, R"(resource "a" "one" {}
resource "a" "two" {
  depends_on = [a.one]
  name       = "a.one"
}
)");
  auto index = BuildIndex(f, f.Metadata());
  ASSERT_TRUE(index) << index.error().What();
  // The quoted "a.one" is a plain string, not a reference, so it adds no input either.
  EXPECT_EQ(Json(index->at(HCLBlockAddress("resource.a.two")).ModuleConfig()), "{}");
}

// Suggested variable names that come out equal stay distinct in one generated module: each
// reference reads its own variable, and the module call passes each its own value.
TEST(RootModuleCallsTest, CollidingVariableNamesStayDistinct) {
  TempDir dir;
  // The clashes come in pairs: local.foo would be named locals_foo, which is also the name of a
  // variable read by "c", and data.aws_d.e would be named data_aws_d_e, which "e" reads.
  const Fixture f = Load(dir, R"(variable "locals_foo" {}
variable "data_aws_d_e" {}
locals {
  a__b = 1
  a_b  = 2
  foo  = 3
  é    = 4
  ü    = 5
}
data "aws_d" "e" {}
resource "x__y" "z" {}
resource "x_y" "z" {}
resource "r" "uses" {
  a = local.a__b
  b = local.a_b
  c = var.locals_foo
  d = local.foo
  e = var.data_aws_d_e
  f = data.aws_d.e.id
  g = x__y.z.id
  h = x_y.z.id
  i = local.é
  j = local.ü
}
)");
  const LocalModulesIndex modules = f.LocalModules();
  const std::string main_tf = testing::ModuleFile(modules, "resource.r.uses", "main.tf");
  const std::string variables_tf = testing::ModuleFile(modules, "resource.r.uses", "variables.tf");
  auto index = BuildIndex(f, f.Metadata());
  ASSERT_TRUE(index) << index.error().What();
  const nlohmann::json& inputs = index->at(HCLBlockAddress("resource.r.uses")).ModuleConfig();

  // Keyed by the attribute of resource.r.uses, not by variable name: the test does not fix how
  // clashing names are told apart, it follows each attribute through its variable to the input
  // value.
  const std::map<std::string, std::string> want = {
      {"a", "${local.a__b}"},
      {"b", "${local.a_b}"},
      {"c", "${var.locals_foo}"},
      {"d", "${local.foo}"},
      {"e", "${var.data_aws_d_e}"},
      {"f", "${module.data_aws_d_e.this}"},
      {"g", "${module.resource_x__y_z.this}"},
      {"h", "${module.resource_x_y_z.this}"},
      {"i", "${local.é}"},
      {"j", "${local.ü}"},
  };
  // Captures the attribute letter and the variable name, which runs up to a dot or line end, so
  // non-ASCII names match as well. A match stops before the newline, leaving it to start the next
  // one.
  const std::regex line(R"re(\n  (\w) = var\.([^.\n]+)(\.id)?)re");
  std::map<std::string, std::string> got;
  std::set<std::string> names;
  // The iterator refers to both main_tf and the regex without copying them, so both are named
  // objects that outlive the loop.
  for (auto it = std::sregex_iterator(main_tf.begin(), main_tf.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2].str();
    names.insert(name);
    EXPECT_NE(variables_tf.find("variable \"" + name + "\" {"), std::string::npos) << name;
    // Looking up a missing key in a const JSON object is undefined, hence the test with contains()
    // first.
    got[(*it)[1].str()] = inputs.contains(name) ? inputs[name].get<std::string>() : "<none>";
  }
  EXPECT_EQ(got, want) << main_tf;
  // Two attributes sharing a variable would make the set smaller than ten; the input count below
  // then rules out extra inputs that no attribute reads.
  EXPECT_EQ(names.size(), want.size()) << main_tf;
  EXPECT_EQ(inputs.size(), want.size()) << Json(inputs);
}

// A module call kept at the root passes its providers map as written: the keys name the called
// module's configurations. A generated module receives each configuration its block names
// once, under that name, and declares the aliased ones.
TEST(RootModuleCallsTest, ProvidersMapsKeepTheirKeys) {
  TempDir dir;
  dir.Write("child/main.tf", "");
  // Under v4 the fixture's default strategy keeps the local "child" call at the root and wraps the
  // remote one, so nearly the same providers map is checked on both paths.
  const Fixture f = Load(dir, R"(terraform {
  required_providers {
    aws = {
      source = "hashicorp/aws"
    }
  }
}
provider "aws" {}
provider "aws" {
  alias = "west"
}
provider "aws" {
  alias = "east"
}
module "child" {
  source = "./child"
  providers = {
    aws      = aws.west
    aws.alt  = aws.west
    aws.peer = aws.east
  }
}
module "remote" {
  source = "terraform-aws-modules/vpc/aws"
  providers = {
    aws     = aws.west
    aws.alt = aws.west
    aws.x   = aws
  }
}
)",
                         "v4");
  auto index = BuildIndex(f, f.Metadata());
  ASSERT_TRUE(index) << index.error().What();
  // aws.west appears twice because its two keys name different configurations inside the called
  // module.
  EXPECT_EQ(index->at(HCLBlockAddress("module.child")).ProviderRefs(),
            (std::vector<ProviderRef>{
                {"aws", "west", "aws"}, {"aws", "west", "aws.alt"}, {"aws", "east", "aws.peer"}}));
  // For the wrapped call, aws and aws.alt both point at aws.west and collapse into one entry with
  // an empty key; the unaliased aws follows.
  EXPECT_EQ(index->at(HCLBlockAddress("module.remote")).ProviderRefs(),
            (std::vector<ProviderRef>{{"aws", "west", ""}, {"aws", "", ""}}));
  const std::string main_tf = testing::ModuleFile(f.LocalModules(), "module.remote", "main.tf");
  // Just the head of the file is compared. The provider's source is carried over from the root's
  // required_providers, and the unaliased aws gets no entry in configuration_aliases.
  EXPECT_TRUE(main_tf.starts_with(R"(terraform {
  required_providers {
    aws = {
      source                = "hashicorp/aws"
      configuration_aliases = [aws.west]
    }
  }
}

module "remote" {
)")) << main_tf;
}

}  // namespace
}  // namespace kelvane::transformer
