/*
 * Runs small HCL sources through the parser and the analyzer and checks the resulting block graph.
 * AnalyzeSource and AnalyzeSources return an analysis whose graph holds either a value or an
 * error, so the tests check the graph first and read blocks by address or the error text
 * afterwards. Record tests flatten one block into text lines with Describe and compare the whole
 * list, so order and duplicates matter as well as content. Most sources start with the shared
 * kNetwork configuration, which supplies the blocks that references resolve to. The remaining
 * tests cover error texts, passed-over names, the switches by type word and the debug log.
 */
#include "analyzer/analyzer.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "analyzer/testing_util.hpp"

namespace kelvane::analyzer {
namespace {

using testing::AnalyzeSource;
using testing::AnalyzeSources;

// Every record of an analysed block as one line, so that a case can list what it expects.
std::vector<std::string> Describe(const AnalyzedHCLBlock& b) {
  // The sections below run in a fixed order, and expected lists must follow it.
  // OutputDeclarationsV2 is left out: a block holds its own "this" entry there, which would add a
  // line to every case, so OutputDeclarationsSitOnTheReferredToBlock checks it instead.
  std::vector<std::string> out;
  for (const auto& r : b.VariableReferences()) {
    out.push_back(fmt::format("var {} {} {}", r.attribute_address, r.variable_used,
                              r.variable_name_to_be_declared));
  }
  // The plain list and the V2 map count differently. With var.ami_id used in three attributes, the
  // list holds one record, for the first attribute, while the map holds one entry for
  // variable.ami_id with uses=3.
  for (const auto& [address, r] : b.VariableReferencesV2()) {
    out.push_back(fmt::format("var2 {} uses={}", address, r.RefencesData().size()));
  }
  for (const auto& r : b.LocalReferences()) {
    out.push_back(fmt::format("local {} {} {} {}", r.attribute_address, r.local_name,
                              r.local_value_to_be_passed, r.variable_name_to_be_declared));
  }
  // Unlike variables, locals are counted by distinct reference text: local.common_tags in two
  // attributes gives uses=1, while local.settings.a and local.settings.b give uses=2 under the one
  // address locals.settings.
  for (const auto& [address, r] : b.LocalReferencesV2()) {
    out.push_back(fmt::format("local2 {} uses={}", address, r.RefencesData().size()));
  }
  // The callback returns true to go on to the next record; the case with two uses of one resource
  // depends on seeing both.
  b.IterOtherBlockReferences([&](const OtherBlockReference& r) {
    // Whatever is neither a module call nor a data block is printed as "resource", so that word is
    // a fallback and not a check of the block's kind.
    std::string kind = r.parent_hcl_block->Is<parser::ModuleCallHCLBlock>() ? "module"
                       : r.parent_hcl_block->Is<parser::DataHCLBlock>()     ? "data"
                                                                            : "resource";
    out.push_back(fmt::format("{} {} {} {} {}", kind, r.attribute_address, r.parent_block_address,
                              r.reference_name, r.suggested_variable_name));
    return true;
  });
  // Here the kind comes from the reference's own BlockType, not from the type of the parent block,
  // so the "resource" and "resource2" lines check two separate sources of the same fact.
  b.IterIOtherBlockReferencesV2([&](const HCLBlockAddress& address, const IOtherBlockReference& r) {
    out.push_back(fmt::format("{}2 {} uses={}", ToString(r.BlockType()), address,
                              r.BlockReferenceData().refences_data.size()));
    return true;
  });
  for (const auto& r : b.DependsOnReferences()) {
    out.push_back(fmt::format("depends_on {}", r.parent_block_address));
  }
  // The V2 maps come out ordered by address, not by source position. For depends_on =
  // [aws_s3_bucket.logs, module.vpc] the plain lines keep the source order, while depends_on2
  // lists module.vpc before resource.aws_s3_bucket.logs.
  for (const auto& [address, r] : b.DependsOnReferencesV2()) {
    out.push_back(fmt::format("depends_on2 {}", address));
  }
  for (const auto& r : b.ProviderReferences()) {
    // An empty alias means the default provider and is printed as "-", which keeps the line at a
    // fixed number of words: provider = aws gives "provider aws -", provider = aws.west gives
    // "provider aws west".
    out.push_back(fmt::format("provider {} {}", r.name, r.alias.empty() ? "-" : r.alias));
  }
  for (const auto& [address, r] : b.ProviderReferencesV2()) {
    out.push_back(fmt::format("provider2 {}", address));
  }
  // One call can yield two records: file("policy.json") gives a file_dep line with the literal
  // path and a file_call line with the function name.
  for (const auto& r : b.FileDependencies()) {
    out.push_back(fmt::format("file_dep {} {}", r.attribute_address, r.relative_file_path));
  }
  for (const auto& r : b.FileFunctionCalls()) {
    out.push_back(fmt::format("file_call {} {}", r.attribute_address, r.function_name));
  }
  // These declarations sit on the block that is referred to, not on the one that refers. The
  // blocks compared through Describe in this file are not referred to by others, so their expected
  // lists hold no "output" lines.
  for (const auto& r : b.OutputDeclarations()) {
    out.push_back(fmt::format("output {} {}", r.output_name, r.output_value));
  }
  return out;
}

// One source text and the full record list expected for one of its blocks.
struct RecordCase {
  std::string name;
  std::string source;
  std::string address;  // the block whose records are compared
  // Compared as a whole vector, so a missing, extra or reordered line fails the case.
  std::vector<std::string> want;
};

// A source that fails to analyse ends this helper through ASSERT_TRUE, so the cases after it do
// not run; a mere difference in records lets the loop go on. The trace adds the case name to a
// failure, since the cases share the same two check lines.
void ExpectRecords(const std::vector<RecordCase>& cases) {
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto analysis = AnalyzeSource(c.source);
    ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
    EXPECT_EQ(Describe(analysis.Block(c.address)), c.want);
  }
}

// Cases append their own blocks to this text, and the newline before the closing delimiter keeps
// the appended block off the last brace's line. The declared resource types, aws_vpc and
// aws_s3_bucket, decide which bare roots count as resource references. Names such as var.nope,
// local.missing and aws.east must stay undeclared here, because the failure cases rely on their
// absence. The same holds for a resource of type aws_ami: it would turn aws_ami.x, which a case
// expects to be passed over, into a failing reference.
constexpr char kNetwork[] = R"(
resource "aws_vpc" "main" {
  cidr_block = "10.0.0.0/16"
}
resource "aws_s3_bucket" "logs" {}
data "aws_ami" "ubuntu" {}
module "vpc" {
  source = "./vpc"
}
variable "ami_id" {}
locals {
  instance_count = 2
  common_tags = { a = 1 }
  settings = { a = 1, b = 2 }
}
provider "aws" {}
provider "aws" {
  alias = "west"
}
)";

// Variables, local values, depends_on targets and providers.
TEST(AnalyzerTest, VariableLocalDependsOnAndProviderRecords) {
  // A std::string is needed on the left of the + in the cases, because two character arrays cannot
  // be added.
  const std::string n = kNetwork;
  // The last word of a var or local line is the variable name to be declared. It is normally the
  // attribute's name for a local, so tags = local.common_tags gives "tags", but count =
  // local.instance_count gives "instance_count", as Terraform does not allow a variable called
  // count. In an output the depends_on switch is off while the one for other blocks is on, so its
  // depends_on list is walked like a normal expression, and the element's index gives the name
  // "depends_on_0".
  ExpectRecords({
      {"variable",
       n + R"(resource "aws_instance" "web" { ami = var.ami_id })",
       "resource.aws_instance.web",
       {"var resource.aws_instance.web.ami ami_id ami_id", "var2 variable.ami_id uses=1"}},
      {"variable used in three attributes, one nested",
       n + R"(resource "aws_instance" "web" {
          ami = var.ami_id
          tags = { x = var.ami_id.y }
          ebs { id = "${var.ami_id}-x" }
        })",
       "resource.aws_instance.web",
       {"var resource.aws_instance.web.ami ami_id ami_id", "var2 variable.ami_id uses=3"}},
      {"local for count takes the key",
       n + R"(resource "aws_instance" "web" { count = local.instance_count })",
       "resource.aws_instance.web",
       {"local resource.aws_instance.web.count instance_count local.instance_count instance_count",
        "local2 locals.instance_count uses=1"}},
      {"local keeps the walk's name, a repeated one is recorded once",
       n + R"(resource "aws_instance" "web" {
          tags = local.common_tags
          labels = local.common_tags
        })",
       "resource.aws_instance.web",
       {"local resource.aws_instance.web.tags common_tags local.common_tags tags",
        "local2 locals.common_tags uses=1"}},
      {"two steps of one local value are two uses",
       n + R"(resource "aws_instance" "web" {
          a = local.settings.a
          b = local.settings.b
        })",
       "resource.aws_instance.web",
       {"local resource.aws_instance.web.a settings local.settings.a a",
        "local resource.aws_instance.web.b settings local.settings.b b",
        "local2 locals.settings uses=2"}},
      {"depends_on",
       n + R"(resource "aws_instance" "web" { depends_on = [aws_s3_bucket.logs, module.vpc] })",
       "resource.aws_instance.web",
       {"depends_on resource.aws_s3_bucket.logs", "depends_on module.vpc", "depends_on2 module.vpc",
        "depends_on2 resource.aws_s3_bucket.logs"}},
      {"depends_on in an output is an ordinary reference",
       n + R"(output "o" {
          value = 1
          depends_on = [aws_s3_bucket.logs]
        })",
       "output.o",
       {"resource output.o.depends_on resource.aws_s3_bucket.logs aws_s3_bucket.logs "
        "depends_on_0",
        "resource2 resource.aws_s3_bucket.logs uses=1"}},
      {"provider with alias",
       n + R"(resource "aws_instance" "web" { provider = aws.west })",
       "resource.aws_instance.web",
       {"provider aws west", "provider2 provider.aws.west"}},
      {"provider without alias",
       n + R"(data "aws_region" "r" { provider = aws })",
       "data.aws_region.r",
       {"provider aws -", "provider2 provider.aws"}},
      {"module providers: values only",
       n + R"(module "child" {
          source = "./child"
          providers = { aws = aws, aws.replica = aws.west }
        })",
       "module.child",
       {"provider aws -", "provider aws west", "provider2 provider.aws",
        "provider2 provider.aws.west"}},
      {"files in a resource",
       n + R"(resource "aws_iam_policy" "p" { policy = file("policy.json") })",
       "resource.aws_iam_policy.p",
       {"file_dep resource.aws_iam_policy.p.policy policy.json",
        "file_call resource.aws_iam_policy.p.policy file"}},
      {"no files in a provider",
       n + R"(provider "google" { credentials = file("creds.json") })",
       "provider.google",
       {}},
      {"no references in variable, terraform and moved blocks",
       n + R"(variable "v" {
          default = aws_vpc.main.id
          validation {
            condition = var.v != ""
            error_message = file("x")
          }
        })",
       "variable.v",
       {}},
  });
}

// Module calls, data sources and resources, with the outputs on the referred-to blocks.
TEST(AnalyzerTest, OtherBlockRecords) {
  // The expected lines give kind, attribute address, address of the referred-to block, reference
  // text and suggested variable name, in that order.
  const std::string n = kNetwork;
  // The reference text stays as written while the block address is normalised. Both
  // aws_vpc.main.id and resource.aws_vpc.main.id lead to resource.aws_vpc.main, and module.vpc[0]
  // keeps its index in the text but resolves to module.vpc. In the last case aws_ami.x is passed
  // over because aws_ami is declared as a data source and not as a resource, so the bare root does
  // not name a declared resource type.
  ExpectRecords({
      {"resource",
       n + R"(resource "aws_subnet" "a" { vpc_id = aws_vpc.main.id })",
       "resource.aws_subnet.a",
       {"resource resource.aws_subnet.a.vpc_id resource.aws_vpc.main aws_vpc.main.id vpc_id",
        "resource2 resource.aws_vpc.main uses=1"}},
      {"explicit resource prefix",
       n + R"(resource "aws_subnet" "a" { vpc_id = resource.aws_vpc.main.id })",
       "resource.aws_subnet.a",
       {"resource resource.aws_subnet.a.vpc_id resource.aws_vpc.main resource.aws_vpc.main.id "
        "vpc_id",
        "resource2 resource.aws_vpc.main uses=1"}},
      {"module",
       n + R"(output "o" { value = module.vpc.vpc_id })",
       "output.o",
       {"module output.o.value module.vpc module.vpc.vpc_id value", "module2 module.vpc uses=1"}},
      {"module with an index",
       n + R"(output "o" { value = module.vpc[0] })",
       "output.o",
       {"module output.o.value module.vpc module.vpc[0] value", "module2 module.vpc uses=1"}},
      {"data",
       n + R"(resource "aws_instance" "web" { ami = data.aws_ami.ubuntu.id })",
       "resource.aws_instance.web",
       {"data resource.aws_instance.web.ami data.aws_ami.ubuntu data.aws_ami.ubuntu.id ami",
        "data2 data.aws_ami.ubuntu uses=1"}},
      {"two uses, one map entry",
       n + R"(resource "aws_subnet" "a" {
          vpc_id = aws_vpc.main.id
          cidr = aws_vpc.main.cidr_block
        })",
       "resource.aws_subnet.a",
       {"resource resource.aws_subnet.a.vpc_id resource.aws_vpc.main aws_vpc.main.id vpc_id",
        "resource resource.aws_subnet.a.cidr resource.aws_vpc.main aws_vpc.main.cidr_block cidr",
        "resource2 resource.aws_vpc.main uses=2"}},
      {"meta names and unknown roots are passed over",
       n + R"(resource "aws_instance" "web" {
          count = length(var.ami_id)
          name = "${count.index}-${path.module}-${terraform.workspace}"
          ami = aws_ami.x.id
          provisioner "local-exec" { command = self.id }
        })",
       "resource.aws_instance.web",
       {"var resource.aws_instance.web.count ami_id ami_id", "var2 variable.ami_id uses=1"}},
  });
}

TEST(AnalyzerTest, OutputDeclarationsSitOnTheReferredToBlock) {
  // Both subnets use aws_vpc.main.id and the instance uses aws_vpc.main as a whole, so three
  // references to the VPC should leave two declarations on it.
  auto analysis = AnalyzeSource(std::string(kNetwork) + R"(
resource "aws_subnet" "a" { vpc_id = aws_vpc.main.id }
resource "aws_subnet" "b" {
  vpc_id = aws_vpc.main.id
  x = aws_instance.web[0].private_ip
}
resource "aws_instance" "web" { vpc = aws_vpc.main }
output "ami" { value = data.aws_ami.ubuntu.id }
output "vpc" { value = module.vpc.vpc_id }
)");
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  // One entry per distinct reference text, in no fixed order.
  std::vector<OutputDeclaration> vpc = analysis.Block("resource.aws_vpc.main").OutputDeclarations();
  // Sorting by value makes the comparison below independent of the graph's order; "aws_vpc.main"
  // sorts first because it is a prefix of "aws_vpc.main.id".
  std::sort(vpc.begin(), vpc.end(),
            [](const auto& a, const auto& b) { return a.output_value < b.output_value; });
  EXPECT_EQ(vpc, (std::vector<OutputDeclaration>{{"aws_vpc_main", "aws_vpc.main"},
                                                 {"aws_vpc_main_id", "aws_vpc.main.id"}}));
  // The output name is made from the reference text, with dots and index brackets turned into
  // single underscores: aws_instance.web[0].private_ip becomes aws_instance_web_0_private_ip.
  EXPECT_EQ(analysis.Block("resource.aws_instance.web").OutputDeclarations(),
            (std::vector<OutputDeclaration>{
                {"aws_instance_web_0_private_ip", "aws_instance.web[0].private_ip"}}));
  // The leading "data" is dropped from the name but kept in the value. The module case below does
  // the same with "module", so module.vpc.vpc_id gives vpc_vpc_id.
  EXPECT_EQ(analysis.Block("data.aws_ami.ubuntu").OutputDeclarations(),
            (std::vector<OutputDeclaration>{{"aws_ami_ubuntu_id", "data.aws_ami.ubuntu.id"}}));
  EXPECT_EQ(analysis.Block("module.vpc").OutputDeclarations(),
            (std::vector<OutputDeclaration>{{"vpc_vpc_id", "module.vpc.vpc_id"}}));

  // Every block, whatever its switches, has exactly its own "this".
  analysis.graph->ForEach([](const HCLBlockAddress& address, const AnalyzedHCLBlock& block) {
    // EXPECT is used here rather than ASSERT because the lambda returns bool, and a failing ASSERT
    // expands to a return without a value.
    EXPECT_EQ(block.OutputDeclarationsV2().size(), 1u) << address.String();
    auto it = block.OutputDeclarationsV2().find(address);
    EXPECT_NE(it, block.OutputDeclarationsV2().end()) << address.String();
    // EXPECT_NE does not stop the test, so this guard keeps a missing entry from being
    // dereferenced.
    if (it != block.OutputDeclarationsV2().end()) {
      EXPECT_EQ(it->second, (OutputDeclarationV2{"this", block.GetBlockTFRef()}));
    }
    return true;
  });
  // A variable block has no reference switches on but still gets its "this" entry. The key uses
  // the block address, variable.ami_id, while the value uses the form written in expressions,
  // var.ami_id.
  EXPECT_EQ(analysis.Block("variable.ami_id")
                .OutputDeclarationsV2()
                .at(HCLBlockAddress("variable.ami_id")),
            (OutputDeclarationV2{"this", "var.ami_id"}));
}

// Compares complete error texts, so the wrapping at each level is part of what is checked: the
// top-level block first, then any nested blocks from the outside in, then the kind of dependency
// with its attribute, and last the cause.
TEST(AnalyzerTest, Failures) {
  const std::string n = kNetwork;
  struct Case {
    std::string source;
    std::string want;
  };
  // The cases separate the checks by which one fires first. A reference with no dot, such as
  // module["vpc"] or aws_vpc[0], fails on the number of parts, while module["vpc"].id has enough
  // parts and fails on the missing identifier. Two cases reach a block by address and then reject
  // its shape: locals "k" is stored as locals.k but is not a local value, and data "aws_ami.base"
  // has the address data.aws_ami.base without being a two-label data block. In the dynamic case
  // the wrapper names the block "dynamic", while the attribute address also carries its label,
  // "ingress".
  const std::vector<Case> cases = {
      {R"(resource "aws_instance" "web" { ami = var.ami_id })",
       "failed to analyze block resource.aws_instance.web: failed to analyze variable dependency "
       "in attribute resource.aws_instance.web.ami in block resource.aws_instance.web: variable "
       "variable.ami_id not found in internal state"},
      {n + R"(resource "x" "y" { a = var["ami_id"] })",
       "failed to analyze block resource.x.y: failed to analyze variable dependency in attribute "
       "resource.x.y.a in block resource.x.y: invalid variable reference resource.x.y.a in block "
       "resource.x.y: must follow with an attribute"},
      {n + R"(resource "x" "y" { a = var })",
       "failed to analyze block resource.x.y: failed to analyze variable dependency in attribute "
       "resource.x.y.a in block resource.x.y: invalid variable reference resource.x.y.a in block "
       "resource.x.y: must follow with at least 1 traversal attribute"},
      {n + R"(resource "x" "y" { a = local })",
       "failed to analyze block resource.x.y: failed to analyze local dependency in attribute "
       "resource.x.y.a in block resource.x.y: invalid local reference resource.x.y.a in block "
       "resource.x.y: must follow with at least 1 traversal attribute"},
      {n + R"(resource "x" "y" { a = local["k"] })",
       "failed to analyze block resource.x.y: failed to analyze local dependency in attribute "
       "resource.x.y.a in block resource.x.y: invalid local reference resource.x.y.a in block "
       "resource.x.y: must follow with an attribute"},
      {n + R"(output "o" { value = local.missing })",
       "failed to analyze block output.o: failed to analyze local dependency in attribute "
       "output.o.value in block output.o: local locals.missing not found in internal state"},
      {n + "locals \"k\" {}\n" + R"(output "o" { value = local.k })",
       "failed to analyze block output.o: failed to analyze local dependency in attribute "
       "output.o.value in block output.o: local locals.k is not a valid local block"},
      {n + R"(resource "x" "y" { a = aws_vpc.other.id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: parent block resource.aws_vpc.other not "
       "found in internal state"},
      {n + R"(resource "x" "y" { a = module.nope.id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: parent block module.nope not found in "
       "internal state"},
      {n + R"(resource "x" "y" { a = data.aws_ami })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal data.aws_ami "
       "in block resource.x.y: invalid data source reference resource.x.y.a in block "
       "resource.x.y: must follow with at least 2 traversal attributes"},
      {n + R"(resource "x" "y" { a = resource.aws_vpc })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "resource.aws_vpc in block resource.x.y: invalid resource reference resource.x.y.a in "
       "block resource.x.y: must follow with at least 1 traversal attribute"},
      {n + R"(resource "x" "y" { a = aws_vpc[0] })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal aws_vpc[0] "
       "in block resource.x.y: invalid reference resource.x.y.a in block resource.x.y: must "
       "follow with at least 2 parts"},
      {n + R"(resource "x" "y" { a = module["vpc"] })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "module[\"vpc\"] in block resource.x.y: invalid reference resource.x.y.a in block "
       "resource.x.y: must follow with at least 2 parts"},
      {n + R"(resource "x" "y" { a = data["aws_ami"].base })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "data[\"aws_ami\"].base in block resource.x.y: invalid data source reference "
       "resource.x.y.a in block resource.x.y: must follow with a data source type"},
      {n + R"(resource "x" "y" { a = data.aws_ami["u"].id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "data.aws_ami[\"u\"].id in block resource.x.y: invalid data source reference "
       "resource.x.y.a in block resource.x.y: must follow with a data source identifier"},
      {n + R"(resource "x" "y" { a = module["vpc"].id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "module[\"vpc\"].id in block resource.x.y: invalid module reference resource.x.y.a in "
       "block resource.x.y: must follow with a module identifier"},
      {n + R"(resource "x" "y" { a = resource.aws_vpc[0].id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "resource.aws_vpc[0].id in block resource.x.y: invalid resource reference resource.x.y.a "
       "in block resource.x.y: must follow with a resource identifier"},
      {n + R"(resource "x" "y" { a = aws_vpc["main"].id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: failed to analyze traversal "
       "aws_vpc[\"main\"].id in block resource.x.y: invalid resource reference resource.x.y.a "
       "in block resource.x.y: must follow with a resource identifier"},
      {n + "data \"aws_ami.base\" {}\n" + R"(resource "x" "y" { a = data.aws_ami.base.id })",
       "failed to analyze block resource.x.y: failed to analyze other block dependency in "
       "attribute resource.x.y.a in block resource.x.y: parent block data.aws_ami.base is not a "
       "data block"},
      {n + R"(resource "x" "y" { depends_on = [aws_s3_bucket.nope] })",
       "failed to analyze block resource.x.y: failed to analyze depends_on dependency "
       "resource.x.y.depends_on in block resource.x.y: parent block resource.aws_s3_bucket.nope "
       "not found in internal state"},
      {n + R"(resource "x" "y" { provider = aws.east })",
       "failed to analyze block resource.x.y: failed to analyze provider dependency in attribute "
       "resource.x.y.provider in block resource.x.y: provider block provider.aws.east not found "
       "in internal state"},
      {n + R"(resource "x" "y" { provider = google })",
       "failed to analyze block resource.x.y: failed to analyze provider dependency in attribute "
       "resource.x.y.provider in block resource.x.y: provider block provider.google not found "
       "in internal state"},
      {n + R"(resource "x" "y" { provider = aws["west"] })",
       "failed to analyze block resource.x.y: failed to analyze provider dependency in attribute "
       "resource.x.y.provider in block resource.x.y: invalid provider reference "
       "resource.x.y.provider in block resource.x.y: must follow with an appropriate alias"},
      {n + R"(resource "x" "y" {
          outer {
            inner { a = var.nope }
          }
        })",
       "failed to analyze block resource.x.y: failed to find variables in block outer: failed to "
       "find variables in block inner: failed to analyze variable dependency in attribute "
       "resource.x.y.outer.inner.a in block resource.x.y: variable variable.nope not found in "
       "internal state"},
      {n + R"(resource "aws_security_group" "web" {
          dynamic "ingress" {
            for_each = var.ami_id
            content { from_port = var.nope }
          }
        })",
       "failed to analyze block resource.aws_security_group.web: failed to find variables in "
       "block dynamic: failed to find variables in block content: failed to analyze variable "
       "dependency in attribute resource.aws_security_group.web.dynamic.ingress.content.from_port "
       "in block resource.aws_security_group.web: variable variable.nope not found in internal "
       "state"},
  };
  for (const Case& c : cases) {
    auto analysis = AnalyzeSource(c.source);
    // Stops before error() is read from a graph that holds a value. The expected text stands in
    // for a case name, which these cases do not have.
    ASSERT_FALSE(analysis.graph) << c.want;
    EXPECT_EQ(analysis.graph.error().What(), c.want);
  }
}

// Valid code never fails: for-expression symbols and other names that do not name a block are
// passed over before their form is checked, and the keys of a providers map are not resolved.
TEST(AnalyzerTest, NamesThatAreNotBlockReferencesArePassedOver) {
  // The names here have forms that would fail if they were taken for references, such as v["id"],
  // each["key"] and tags["Name"]. The subnet resource is declared so that aws_subnet is a known
  // resource type, which makes the for symbol of the same name a real clash.
  auto analysis = AnalyzeSource(std::string(kNetwork) + R"(
resource "aws_subnet" "private" {}
resource "aws_instance" "web" {
  ids = {for k, v in var.ami_id : k => v["id"]}
  subnets = [for aws_subnet in aws_subnet.private : aws_subnet.id]
  names = "%{ for n in var.ami_id }${n[0]}%{ endfor }"
  key = each["key"]
  dynamic "ebs" {
    for_each = var.ami_id
    content { size = ebs.value["size"] }
  }
  lifecycle {
    ignore_changes = [tags["Name"]]
  }
}
module "child" {
  source = "./child"
  providers = {
    aws.primary = aws
    aws.replica = aws.west
  }
}
)");
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  // The three uses of var.ami_id are the collections of ids and names and the for_each of the
  // dynamic block. In subnets the collection aws_subnet.private lies outside the symbol's scope
  // and is recorded, with the suggested name subnets_coll, while aws_subnet.id in the body means
  // the symbol; hence uses=1.
  EXPECT_EQ(Describe(analysis.Block("resource.aws_instance.web")),
            (std::vector<std::string>{
                "var resource.aws_instance.web.ids ami_id ami_id", "var2 variable.ami_id uses=3",
                "resource resource.aws_instance.web.subnets resource.aws_subnet.private "
                "aws_subnet.private subnets_coll",
                "resource2 resource.aws_subnet.private uses=1"}));
  // Neither aws.primary nor aws.replica is declared as a provider, so resolving the map's keys
  // would fail the analysis. The two records come from the values, aws and aws.west.
  EXPECT_EQ(Describe(analysis.Block("module.child")),
            (std::vector<std::string>{"provider aws -", "provider aws west",
                                      "provider2 provider.aws", "provider2 provider.aws.west"}));
}

// Blocks that no later step writes (import, check, removed, ...) never fail the analysis.
TEST(AnalyzerTest, UnwrittenBlocksNeverFail) {
  // Each block reaches its result in another way. The import target exists and is recorded. In
  // removed, aws_vpc is a declared type but "gone" is not a declared resource. In check, the data
  // block is nested and so is not a top-level block that data.http.site could resolve to, and
  // var.nope is undeclared. A moved block has no switches on, so nothing is looked up.
  auto analysis = AnalyzeSource(std::string(kNetwork) + R"(
import {
  to = aws_vpc.main
  id = "vpc-1"
}
removed {
  from = aws_vpc.gone
  lifecycle { destroy = false }
}
check "health" {
  data "http" "site" { url = "https://example.com" }
  assert {
    condition = data.http.site.status_code == 200
    error_message = "${var.nope} is down"
  }
}
moved {
  from = aws_instance.old
  to = aws_instance.new
}
)");
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  // Passing over unresolved names does not turn the analysis off: a reference that does resolve is
  // still recorded in such a block.
  EXPECT_EQ(Describe(analysis.Block("import")),
            (std::vector<std::string>{"resource import.to resource.aws_vpc.main aws_vpc.main to",
                                      "resource2 resource.aws_vpc.main uses=1"}));
  EXPECT_TRUE(Describe(analysis.Block("removed")).empty());
  EXPECT_TRUE(Describe(analysis.Block("check.health")).empty());
  EXPECT_TRUE(Describe(analysis.Block("moved")).empty());
}

TEST(AnalyzerTest, LaterBlockOfTheSameAddressWins) {
  // The first resource.x.y has no references and the second has one, so the file name and the
  // count below both show which block was kept. The type aws_vpc is declared in the last file, so
  // the reference in b.tf also shows that resolution does not depend on file order.
  auto analysis = AnalyzeSources({{"a.tf", R"(resource "x" "y" { a = 1 })"},
                                  {"b.tf", R"(resource "x" "y" { b = aws_vpc.v.id })"},
                                  {"c.tf", R"(resource "aws_vpc" "v" {})"}});
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  const AnalyzedHCLBlock& y = analysis.Block("resource.x.y");
  EXPECT_EQ(y.Block().GetSourceFileName(), "b.tf");
  EXPECT_EQ(y.ResourceReferences().size(), 1u);
}

TEST(AnalyzerTest, EmptyConfigurationGivesAnEmptyGraph) {
  // No files at all is valid input and gives a graph value with no blocks, not an error.
  auto analysis = AnalyzeSources({});
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  EXPECT_TRUE(analysis.graph->Empty());
}

TEST(AnalyzerTest, SwitchesByTypeWord) {
  struct Case {
    std::string word;
    BlockDependencyAnalyzer want;
  };
  const BlockDependencyAnalyzer none;
  // The values are positional, in field order: variables, locals, other blocks, depends_on,
  // providers, files. All the fields are bool, so reordering them in the struct would still
  // compile and silently change what these lines mean.
  const BlockDependencyAnalyzer refs{true, true, true, false, false, false};
  const BlockDependencyAnalyzer refs_files{true, true, true, false, false, true};
  // The seventh field, pass_over_unresolved, stays false here and takes part in the comparison. As
  // "check" is expected to equal this value, the type word alone does not turn that field on.
  const BlockDependencyAnalyzer all{true, true, true, true, true, true};
  // The match is case-sensitive: "Variable" is not "variable" and so falls under the rule for
  // other words, with six switches on.
  const Case cases[] = {{"terraform", none}, {"variable", none}, {"moved", none},
                        {"provider", refs},  {"output", refs},   {"locals", refs_files},
                        {"resource", all},   {"data", all},      {"module", all},
                        {"check", all},      {"Variable", all}};
  for (const Case& c : cases) {
    EXPECT_EQ(BlockDependencyAnalyzerDecide(parser::TFBlockType(c.word)), c.want) << c.word;
  }
}

TEST(AnalyzerTest, DebugLines) {
  // The capture has to be in place before the analysis runs, or its debug lines would be missed.
  auto logs = testing::LogCapture::Install();
  auto analysis = AnalyzeSource(std::string(kNetwork) + R"(
resource "aws_instance" "web" {
  a = 1
  b = count.index
  c = [for s in var.ami_id : s]
  d = local.common_tags
  e = local.common_tags
}
)");
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  // The five attributes of the instance account for the minimum; kNetwork has attributes of its
  // own, so the total is left open.
  EXPECT_GE(logs->Count(lib::Level::kDebug, "Analyzing attribute"), 5);
  // The one line comes from count.index. The for symbol s is passed over too, but without this
  // message, or the count would be 2.
  EXPECT_EQ(logs->Count(lib::Level::kDebug, "Skipping non-resource reference"), 1);
  // Attribute e repeats the text local.common_tags from d, so it is skipped once; the first use is
  // not logged as a duplicate.
  EXPECT_EQ(logs->Count(lib::Level::kDebug, "Skipping duplicate local reference"), 1);
}

}  // namespace
}  // namespace kelvane::analyzer
