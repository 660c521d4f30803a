// The local-modules and remote-modules steps.

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using parser::HCLBlockAddress;
using testing::Fixture;
using testing::ModuleFile;
using testing::TempDir;

// These tests write small Terraform configurations into a temporary directory, load them through
// the fixture and compare the local-modules and remote-modules results with exact file texts, keys
// and errors. Most of them go through one helper that writes main.tf and at once loads the
// directory and builds the index, so other files a test needs must be written before it is called.
// Expected texts are compared byte for byte, which makes spacing, line breaks and order part of
// what is checked. The last test builds modules by hand and packs them without loading a
// configuration.
LocalModulesIndex Modules(const TempDir& dir, const std::string& main_tf,
                          std::string_view version = "v3",
                          std::vector<std::string> include_files = {}) {
  dir.Write("main.tf", main_tf);
  return Fixture::Load(dir.Path(), version, std::nullopt, std::move(include_files)).LocalModules();
}

// Keeps the order of BlockAddresses(), so comparing the result with a vector checks the order of
// the callers as well as their set.
std::vector<std::string> Addresses(const LocalModuleRef& ref) {
  std::vector<std::string> out;
  for (const auto& a : ref.BlockAddresses()) out.push_back(a.String());
  return out;
}

TEST(GeneratedModuleTest, VariableUsedTwiceIsDeclaredOnce) {
  TempDir dir;
  auto index = Modules(dir, R"(variable "region" {
  type = string
}
resource "a" "b" {
  x = var.region
  y = "${var.region}-y"
}
)");
  EXPECT_EQ(ModuleFile(index, "resource.a.b", "variables.tf"),
            "variable \"region\" {\n  type = string\n}\n\n");
}

TEST(GeneratedModuleTest, LocalValuesAreRewrittenWhole) {
  TempDir dir;
  // One local's name is the beginning of the other's, so replacing by plain text prefix would
  // corrupt local.name_prefix. The value of y is a quoted string without an interpolation and must
  // stay as text.
  auto index = Modules(dir, R"(locals {
  name        = "n"
  name_prefix = "p"
}
resource "a" "b" {
  x = "${local.name_prefix}-${local.name}"
  y = "local.name"
}
)");
  EXPECT_EQ(ModuleFile(index, "resource.a.b", "main.tf"), R"(resource "a" "b" {
  x = "${var.locals_name_prefix}-${var.locals_name}"
  y = "local.name"
})");
  // The declarations come in the order the block uses the locals, name_prefix first, although the
  // locals block defines name first.
  EXPECT_EQ(ModuleFile(index, "resource.a.b", "variables.tf"),
            "variable \"locals_name_prefix\" {\n}\n\nvariable \"locals_name\" {\n}\n\n");
}

TEST(GeneratedModuleTest, OwnDependsOnGoesAndNothingElse) {
  TempDir dir;
  // The second block holds look-alikes: a bracket inside a comment within the list, a depends_on
  // line inside a heredoc and an attribute of that name in a nested block. Only the block's own
  // attribute may go, up to the list's real closing bracket.
  auto index = Modules(dir, R"(resource "aws_iam_role" "r" {}
resource "a" "one" {
  depends_on = [aws_iam_role.r]
}
resource "a" "many" {
  depends_on = [
    aws_iam_role.r, # [see docs]
  ]
  user_data = <<EOT
depends_on = [kept]
EOT
  lifecycle {
    depends_on = "nested attributes are not the meta-argument"
  }
}
)");
  EXPECT_EQ(ModuleFile(index, "resource.a.one", "main.tf"), "resource \"a\" \"one\" {\n}");
  EXPECT_EQ(ModuleFile(index, "resource.a.many", "main.tf"), R"(resource "a" "many" {
  user_data = <<EOT
depends_on = [kept]
EOT
  lifecycle {
    depends_on = "nested attributes are not the meta-argument"
  }
})");
}

// A depends_on on a line of its own goes with its whole line: indentation, a trailing comment
// and the line break; one that shares its line with other text leaves the line in place.
TEST(GeneratedModuleTest, DependsOnTakesItsWholeLine) {
  struct Case {
    std::string name;
    std::string block;
    std::string main_tf;
  };
  // The blank line in the first case survives because only the attribute's own line is taken. In
  // the last case the spaces on both sides of the attribute remain, which leaves two between the
  // braces.
  const std::vector<Case> cases = {
      {"after a blank line, before the brace",
       "resource \"a\" \"b\" {\n  x = 1\n\n  depends_on = [aws_iam_role.r]\n}",
       "resource \"a\" \"b\" {\n  x = 1\n\n}"},
      {"between attributes",
       "resource \"a\" \"b\" {\n  x = 1\n  depends_on = [aws_iam_role.r]\n  y = 2\n}",
       "resource \"a\" \"b\" {\n  x = 1\n  y = 2\n}"},
      {"with a comment behind it",
       "resource \"a\" \"b\" {\n  depends_on = [aws_iam_role.r] # order\n  y = 2\n}",
       "resource \"a\" \"b\" {\n  y = 2\n}"},
      {"over several lines, tab indented",
       "resource \"a\" \"b\" {\n\tdepends_on = [\n\t\taws_iam_role.r,\n\t]\n\ty = 2\n}",
       "resource \"a\" \"b\" {\n\ty = 2\n}"},
      {"not indented", "resource \"a\" \"b\" {\ndepends_on = [aws_iam_role.r]\ny = 2\n}",
       "resource \"a\" \"b\" {\ny = 2\n}"},
      {"CRLF line breaks",
       "resource \"a\" \"b\" {\r\n  depends_on = [aws_iam_role.r]\r\n  y = 2\r\n}",
       "resource \"a\" \"b\" {\r\n  y = 2\r\n}"},
      {"on the line of the block", "resource \"a\" \"b\" { depends_on = [aws_iam_role.r] }",
       "resource \"a\" \"b\" {  }"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The role is declared in front so that the reference in depends_on names an existing block.
    // Each case must declare resource.a.b, the address looked up below.
    auto index = Modules(dir, "resource \"aws_iam_role\" \"r\" {}\n" + c.block + "\n");
    EXPECT_EQ(ModuleFile(index, "resource.a.b", "main.tf"), c.main_tf) << c.name;
  }
}

TEST(GeneratedModuleTest, BlockWithoutReferencesHasNoVariablesFile) {
  TempDir dir;
  // The comment above the block is not part of the block's text, so it must not appear in the
  // generated main.tf.
  auto index =
      Modules(dir, "# comment above\ndata \"aws_ami\" \"x\" {\n  owners = [\"self\"]\n}\n");
  const auto files = testing::FileTexts(index.at("data.aws_ami.x").RelPathToFiles());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("main.tf"), "data \"aws_ami\" \"x\" {\n  owners = [\"self\"]\n}");
  EXPECT_EQ(files.at("outputs.tf"), "output \"this\" {\n  value = data.aws_ami.x\n}\n\n");
}

TEST(GeneratedModuleTest, NestedRegistryCallKeepsSourceAndVersion) {
  TempDir dir;
  const std::string call = R"(module "vpc" {
  source  = "terraform-aws-modules/vpc/aws"
  version = "5.0.0"
})";
  auto index = Modules(dir, call + "\n");
  EXPECT_EQ(ModuleFile(index, "module.vpc", "main.tf"), call);
}

TEST(GeneratedModuleTest, NestedLocalPathCallCarriesItsDirectory) {
  TempDir dir;
  dir.Write("modules/net/main.tf", "variable \"files\" {}\n");
  dir.Write("modules/net/scripts/a.sh", "echo a\n");
  // Assigning false to module.net makes the step wrap the call in a generated module, indexed by
  // the block's address. Without a strategy, under v3, a local call is instead indexed by its
  // directory's name, as "net" is in the next test.
  strategy::ImportStrategy s;
  s.Version = "v1";
  s.Name = "nested";
  s.Assignments.emplace();
  s.Assignments->emplace(HCLBlockAddress("module.net"), strategy::Assignment{false});
  // Only the call's own source is redirected to the carried copy under module/. The source key
  // inside the files objects is plain input and keeps its value, and the trailing comment stays
  // too.
  dir.Write("main.tf", R"(module "net" {
  source = "./modules/net" # local
  files = [{
    source = "a.txt"
  }]
}
)");
  auto index = Fixture::Load(dir.Path(), "v4", s).LocalModules();
  EXPECT_EQ(ModuleFile(index, "module.net", "main.tf"), R"(module "net" {
  source = "./module" # local
  files = [{
    source = "a.txt"
  }]
})");
  EXPECT_EQ(ModuleFile(index, "module.net", "module/main.tf"), "variable \"files\" {}\n");
  EXPECT_EQ(ModuleFile(index, "module.net", "module/scripts/a.sh"), "echo a\n");
}

TEST(LocalPathModuleTest, CallsOnOneDirectoryShareOneModule) {
  TempDir dir;
  dir.Write("modules/net/main.tf", "# net\n");
  // Both sources come down to modules/net once the ".." is resolved, so they share one entry. Its
  // callers are listed in configuration order, b before a, not sorted.
  auto index = Modules(dir, R"(module "b" {
  source = "./modules/net"
}
module "a" {
  source = "./modules/../modules/net"
}
)");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(Addresses(index.at("net")), (std::vector<std::string>{"module.b", "module.a"}));
  const auto files = testing::FileTexts(index.at("net").RelPathToFiles());
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("main.tf"), "# net\n");
}

TEST(LocalPathModuleTest, DirectoriesWithOneBaseNameGetDistinctNames) {
  TempDir dir;
  dir.Write("a/net/main.tf", "# a\n");
  dir.Write("b/net/main.tf", "# b\n");
  dir.Write("module_x/main.tf", "# clashes with the generated module of module.x\n");
  auto index = Modules(dir, R"(module "first" {
  source = "./a/net"
}
module "second" {
  source = "./b/net"
}
module "local_x" {
  source = "./module_x"
}
module "x" {
  source = "hashicorp/consul/aws"
}
)");
  // The first directory keeps the plain name "net"; the later one adds a hash of its path relative
  // to the configuration, written without "./".
  const std::string second = "net-" + base::ShortHash("b/net");
  // This directory gets a suffix although no other shares its base name: module.x becomes module_x
  // when its dots turn into underscores, and that name is taken. The generated module itself is
  // still indexed by its address, "module.x".
  const std::string local_x = "module_x-" + base::ShortHash("module_x");
  ASSERT_EQ(index.size(), 4u);
  EXPECT_EQ(ModuleFile(index, "net", "main.tf"), "# a\n");
  EXPECT_EQ(ModuleFile(index, second, "main.tf"), "# b\n");
  EXPECT_EQ(Addresses(index.at(second)), std::vector<std::string>{"module.second"});
  EXPECT_EQ(Addresses(index.at(local_x)), std::vector<std::string>{"module.local_x"});
  EXPECT_EQ(Addresses(index.at("module.x")), std::vector<std::string>{"module.x"});
}

TEST(GeneratedModuleTest, FileFunctionCallsBringEveryExtraFile) {
  TempDir dir;
  dir.Write("init.sh", "#!/bin/sh\n");
  dir.Write("other.txt", "other\n");
  // The file call is nested in another function and names only init.sh, yet the block receives
  // both included files. The block without such a call receives neither.
  auto index = Modules(dir, R"(resource "a" "reads" {
  user_data = base64encode(file("init.sh"))
}
resource "a" "plain" {}
)",
                       "v3", {"init.sh", "other.txt"});
  const auto reads = testing::FileTexts(index.at("resource.a.reads").RelPathToFiles());
  EXPECT_EQ(reads.at("init.sh"), "#!/bin/sh\n");
  EXPECT_EQ(reads.at("other.txt"), "other\n");
  EXPECT_EQ(testing::FileTexts(index.at("resource.a.plain").RelPathToFiles()).size(), 2u);
}

TEST(GeneratedModuleTest, BlocksWhoseModulesWouldShareANameFail) {
  TempDir dir;
  // Replacing dots with underscores loses the boundary between type and name: a_b.c and a.b_c both
  // become resource_a_b_c.
  dir.Write("main.tf", "resource \"a_b\" \"c\" {}\nresource \"a\" \"b_c\" {}\n");
  auto f = Fixture::Load(dir.Path(), "v3");
  // The provider is called directly because the result has to be inspected as an error, not as a
  // finished index.
  auto index = f.transformer->LocalModulesIndexProvider()(f.ctx);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().What(),
            "blocks resource.a_b.c and resource.a.b_c would get the same generated module name "
            "resource_a_b_c");
}

TEST(RemoteModulesTest, RootRemoteCallsAreListedAndNotPacked) {
  TempDir dir;
  dir.Write("main.tf", R"(module "consul" {
  source  = "hashicorp/consul/aws"
  version = "0.1.0"
}
module "nested" {
  source = "hashicorp/consul/aws"
}
)");
  strategy::ImportStrategy s;
  s.Version = "v1";
  s.Name = "s";
  s.Assignments.emplace();
  // Only module.consul is assigned true, which keeps it as a root call. module.nested has no
  // assignment and is wrapped in a generated module, though its source is the same registry
  // module.
  s.Assignments->emplace(HCLBlockAddress("module.consul"), strategy::Assignment{true});
  auto f = Fixture::Load(dir.Path(), "v4", s);
  // The capture must be in place before the steps run, or the record looked for below would be
  // missed.
  auto logs = testing::LogCapture::Install();
  const LocalModulesIndex local = f.LocalModules();
  const RemoteModulesIndex remote = f.RemoteModules();
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote.at(HCLBlockAddress("module.consul")),
            (parser::TFModuleSource{"hashicorp/consul/aws", "0.1.0"}));
  EXPECT_FALSE(local.contains("module.consul"));
  EXPECT_TRUE(local.contains("module.nested"));
  const lib::Record* line =
      testing::FindLog(*logs, "can't find module files since the module is not a local module");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(testing::LogAttr(*line, "block_address"), "module.consul");
}

TEST(LocalModuleTest, FilesAndBlob) {
  LocalModule module("m");
  // The generated main.tf wins over an extra file at the same path, even though the extra file was
  // added first. The two paths therefore give two files, not three.
  module.AddExtraFile("main.tf", "replaced by the generated file");
  module.AddExtraFile("files/x.sh", "x");
  module.MainTF() = "resource \"a\" \"b\" {}";
  const auto files = testing::FileTexts(module.RelPathToFiles());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("main.tf"), "resource \"a\" \"b\" {}");
  auto blob = module.Base64EncodedBlob();
  ASSERT_TRUE(blob) << blob.error().What();
  // Packing a second time must give an identical blob, so the output may not depend on anything
  // that changes between two calls.
  EXPECT_EQ(module.Base64EncodedBlob().value_or(""), *blob)
      << "packing leaves the module as it was";

  LocalModule escaping("bad");
  // The path leading out of the module is refused when the module is packed, with an error that
  // carries the module's name. Only the beginning of the message is fixed here; the cause after it
  // may vary.
  escaping.AddExtraFile("../outside", "x");
  auto refused = escaping.Base64EncodedBlob();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().What().starts_with("failed to base64 encode zip for block bad: "));
}

}  // namespace
}  // namespace kelvane::transformer
