// The analysis of real-world configurations: every module directory of the shared corpus.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "analyzer/analyzer.hpp"
#include "analyzer/testing_util.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::analyzer {
namespace {

namespace fs = std::filesystem;

// Every directory below the corpus that directly holds a .tf file, in path order.
std::vector<fs::path> ModuleDirectories() {
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::recursive_directory_iterator(kelvane::testing::CorpusDir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".tf") {
      dirs.push_back(entry.path().parent_path());
    }
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

Result<std::shared_ptr<parser::TFConfiguration>> ParseDirectory(const Context& ctx,
                                                                const fs::path& dir) {
  return parser::NewTFParser({parser::WithBaseDirectory(dir.string())})->Parse(ctx);
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override { lib::SendJSONTo(nullptr); }
};

TEST_F(CorpusTest, EveryModuleDirectoryIsAnalysed) {
  KELVANE_REQUIRE_SHARED();
  Context ctx;
  std::vector<fs::path> dirs = ModuleDirectories();
  ASSERT_FALSE(dirs.empty());
  for (const fs::path& dir : dirs) {
    auto config = ParseDirectory(ctx, dir);
    ASSERT_TRUE(config) << dir << ": " << config.error().What();
    auto graph = Analyzer().AnalyzeHCLBlocks(ctx, **config);
    EXPECT_TRUE(graph) << dir << ": " << graph.error().What();
    if (graph) {
      EXPECT_EQ(graph->Empty(), !(*config)->TFBlocksPresent()) << dir;
    }
  }
}

std::vector<std::string> OtherUses(const AnalyzedHCLBlock& block) {
  std::vector<std::string> out;
  block.IterOtherBlockReferences([&](const OtherBlockReference& r) {
    out.push_back(fmt::format("{} {} {} {}", r.attribute_address, r.parent_block_address,
                              r.reference_name, r.suggested_variable_name));
    return true;
  });
  return out;
}

// What later steps read of a graph, block by block: the outputs each block gives, in order, its
// uses of other blocks and the variables and local values it reads.
std::string Summary(const TFHCLGraph& graph) {
  std::string out;
  graph.ForEach([&](const HCLBlockAddress& address, const AnalyzedHCLBlock& block) {
    out += address.String() + "\n";
    for (const OutputDeclaration& o : block.OutputDeclarations()) {
      out += "  output " + o.output_name + " = " + o.output_value + "\n";
    }
    for (const std::string& use : OtherUses(block)) out += "  use " + use + "\n";
    for (const VariableReference& v : block.VariableReferences()) {
      out += "  var " + v.variable_used + "\n";
    }
    for (const LocalReference& l : block.LocalReferences()) out += "  local " + l.local_name + "\n";
    return true;
  });
  return out;
}

// Blocks are analysed in parallel, or one after the other when debug lines are written: both
// give the same graph.
TEST_F(CorpusTest, ParallelAndSequentialAnalysesAgree) {
  KELVANE_REQUIRE_SHARED();
  Context ctx;
  std::size_t debug_lines = 0;
  for (const fs::path& dir : ModuleDirectories()) {
    auto config = ParseDirectory(ctx, dir);
    ASSERT_TRUE(config) << dir << ": " << config.error().What();
    auto parallel = Analyzer().AnalyzeHCLBlocks(ctx, **config);
    ASSERT_TRUE(parallel) << dir << ": " << parallel.error().What();
    auto logs = testing::LogCapture::Install();
    auto sequential = Analyzer().AnalyzeHCLBlocks(ctx, **config);
    debug_lines += logs->records.size();
    lib::SendJSONTo(nullptr);
    ASSERT_TRUE(sequential) << dir << ": " << sequential.error().What();
    EXPECT_EQ(Summary(*parallel), Summary(*sequential)) << dir;
  }
  EXPECT_GT(debug_lines, 0u) << "the second analysis wrote debug lines, so it ran sequentially";
}

// The root module of terraform-aws-vpc, the largest directory of the corpus, checked by hand.
TEST_F(CorpusTest, VpcModuleReferences) {
  KELVANE_REQUIRE_SHARED();
  Context ctx;
  auto config = ParseDirectory(ctx, kelvane::testing::CorpusDir() / "terraform-aws-vpc");
  ASSERT_TRUE(config) << config.error().What();
  auto graph = Analyzer().AnalyzeHCLBlocks(ctx, **config);
  ASSERT_TRUE(graph) << graph.error().What();
  auto block = [&](const char* address) -> const AnalyzedHCLBlock& {
    const AnalyzedHCLBlock* b = graph->Get(HCLBlockAddress(address));
    if (b == nullptr) {
      ADD_FAILURE() << "missing " << address;
      std::abort();
    }
    return *b;
  };

  // vpc_id = try(aws_vpc_ipv4_cidr_block_association.this[0].vpc_id, aws_vpc.this[0].id, "")
  EXPECT_EQ(OtherUses(block("locals.vpc_id")),
            (std::vector<std::string>{
                "locals.vpc_id.vpc_id resource.aws_vpc_ipv4_cidr_block_association.this "
                "aws_vpc_ipv4_cidr_block_association.this[0].vpc_id vpc_id_try_arg_0",
                "locals.vpc_id.vpc_id resource.aws_vpc.this aws_vpc.this[0].id vpc_id_try_arg_1"}));

  // output "vpc_id" { value = try(aws_vpc.this[0].id, null) }
  EXPECT_EQ(OtherUses(block("output.vpc_id")),
            (std::vector<std::string>{
                "output.vpc_id.value resource.aws_vpc.this aws_vpc.this[0].id value_try_arg_0"}));

  // count = local.create_vpc ? 1 : 0, and about twenty variables, each recorded once.
  const AnalyzedHCLBlock& vpc = block("resource.aws_vpc.this");
  ASSERT_EQ(vpc.LocalReferences().size(), 1u);
  EXPECT_EQ(vpc.LocalReferences()[0].local_name, "create_vpc");
  EXPECT_EQ(vpc.LocalReferences()[0].variable_name_to_be_declared, "count_condition");
  EXPECT_EQ(vpc.VariableReferencesV2().at(HCLBlockAddress("variable.tags")).RefencesData().size(),
            1u);
  EXPECT_EQ(vpc.VariableReferencesV2()
                .at(HCLBlockAddress("variable.use_ipam_pool"))
                .RefencesData()
                .size(),
            2u);
  EXPECT_EQ(vpc.VariableReferences().size(), vpc.VariableReferencesV2().size());
  // Every use of the VPC's id elsewhere lands on the VPC as one output per reference text.
  bool has_id_output = false;
  for (const OutputDeclaration& o : vpc.OutputDeclarations()) {
    has_id_output |= o.output_name == "aws_vpc_this_0_id" && o.output_value == "aws_vpc.this[0].id";
  }
  EXPECT_TRUE(has_id_output);

  // The NAT gateway: a splat over the public subnets and a depends_on target.
  const AnalyzedHCLBlock& nat = block("resource.aws_nat_gateway.this");
  EXPECT_EQ(OtherUses(nat),
            (std::vector<std::string>{
                "resource.aws_nat_gateway.this.subnet_id resource.aws_subnet.public "
                "aws_subnet.public subnet_id_element_arg_0_source"}));
  ASSERT_EQ(nat.DependsOnReferences().size(), 1u);
  EXPECT_EQ(nat.DependsOnReferences()[0].parent_block_address,
            HCLBlockAddress("resource.aws_internet_gateway.this"));
  EXPECT_EQ(nat.LocalReferencesV2().count(HCLBlockAddress("locals.nat_gateway_ips")), 1u);

  // vpc_id = local.vpc_id keeps the attribute's name as the suggested variable name.
  const AnalyzedHCLBlock& igw = block("resource.aws_internet_gateway.this");
  const LocalReferenceV2& igw_vpc = igw.LocalReferencesV2().at(HCLBlockAddress("locals.vpc_id"));
  ASSERT_EQ(igw_vpc.RefencesData().size(), 1u);
  EXPECT_EQ(igw_vpc.RefencesData()[0].attribute_address,
            "resource.aws_internet_gateway.this.vpc_id");
  EXPECT_EQ(igw_vpc.RefencesData()[0].variable_name_to_be_declared, "vpc_id");
}

}  // namespace
}  // namespace kelvane::analyzer
