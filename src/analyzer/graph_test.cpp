/*
 * Checks how an analysed graph is queried: the order in which a block's references are visited,
 * how a visitor stops a walk, what a referenced block declares, and how copies and moves of the
 * graph find their entries. Apart from the enum name test, the tests analyse the same small
 * configuration, assert that a graph came back and only then look up blocks by address. Except for
 * one list that is sorted first, expected lists are compared in order, so they fix the visiting
 * order as well as the contents.
 */
#include "analyzer/graph.hpp"

#include <gtest/gtest.h>

#include "analyzer/testing_util.hpp"

namespace kelvane::analyzer {
namespace {

using testing::AnalyzeSource;

// The names overlap on purpose of the order checks: logs is a textual prefix of logs_archive, and
// a of ab and abc. The locals are declared as a, abc, ab, and web uses resources before data and
// module, so text order matches none of the replacement orders expected below.
constexpr char kReferences[] = R"(
module "network" {
  source = "./network"
}
data "aws_ami" "base" {}
resource "aws_s3_bucket" "logs" {}
resource "aws_s3_bucket" "logs_archive" {}
resource "aws_s3_bucket" "logs_mirror" {}
locals {
  a = 1
  abc = 2
  ab = 3
}
resource "aws_instance" "web" {
  a = aws_s3_bucket.logs.id
  b = aws_s3_bucket.logs_archive.id
  c = data.aws_ami.base.id
  d = module.network.id
  e = [local.a, local.abc, local.ab]
}
resource "aws_instance" "mirror" {
  a = aws_s3_bucket.logs_mirror.id
  b = aws_s3_bucket.logs_archive.id
}
)";

TEST(GraphTest, StringReplacementOrders) {
  auto analysis = AnalyzeSource(kReferences);
  // On failure this leaves the test before Block dereferences a result that holds an error instead
  // of a graph.
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  const AnalyzedHCLBlock& web = analysis.Block("resource.aws_instance.web");

  std::vector<std::string> others;
  web.IterIOtherBlockReferencesV2ForStringReplacement(
      [&](const HCLBlockAddress& address, const IOtherBlockReference& r) {
        EXPECT_EQ(address, r.GetHCLBlockAddress());
        others.push_back(r.GetBlockTFRef());
        return true;
      });
  // The kind ranks before the length: module.network comes first although it is the shortest.
  // Within the resources the longer reference leads, because replacing the text aws_s3_bucket.logs
  // first would also hit the start of aws_s3_bucket.logs_archive.
  EXPECT_EQ(others, (std::vector<std::string>{"module.network", "data.aws_ami.base",
                                              "aws_s3_bucket.logs_archive", "aws_s3_bucket.logs"}));

  std::vector<std::string> locals;
  web.IterLocalReferencesV2ForStringReplacement(
      [&](const HCLBlockAddress&, const LocalReferenceV2& r) {
        locals.push_back(r.GetBlockTFRef());
        return true;
      });
  // Longest first again: replacing local.a before the others would also match inside local.abc and
  // local.ab.
  EXPECT_EQ(locals, (std::vector<std::string>{"local.abc", "local.ab", "local.a"}));

  // Equal lengths may come in either order.
  const AnalyzedHCLBlock& mirror = analysis.Block("resource.aws_instance.mirror");
  std::vector<std::string> tied;
  mirror.IterIOtherBlockReferencesV2ForStringReplacement(
      [&](const HCLBlockAddress&, const IOtherBlockReference& r) {
        tied.push_back(r.GetBlockTFRef());
        return true;
      });
  // Sorting drops the visiting order, so for this block only the set of visited references is
  // checked.
  std::sort(tied.begin(), tied.end());
  EXPECT_EQ(tied,
            (std::vector<std::string>{"aws_s3_bucket.logs_archive", "aws_s3_bucket.logs_mirror"}));
}

TEST(GraphTest, ItemOperationsAndPlainOrders) {
  auto analysis = AnalyzeSource(kReferences);
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  const AnalyzedHCLBlock& web = analysis.Block("resource.aws_instance.web");

  std::vector<std::string> items;
  web.IterIOtherBlockReferencesV2([&](const HCLBlockAddress&, const IOtherBlockReference& r) {
    items.push_back(fmt::format("{} {} {} {}", ToString(r.BlockType()), r.GetBlockTFRef(),
                                r.SuggestedVariableName(), r.GetBlockType()));
    return true;
  });
  // A resource's reference text has no leading "resource", but its suggested name does, since that
  // follows the full address: resource.aws_s3_bucket.logs gives resource_aws_s3_bucket_logs. Here
  // logs precedes logs_archive, the reverse of the replacement order.
  EXPECT_EQ(items, (std::vector<std::string>{
                       "module module.network module_network module",
                       "data data.aws_ami.base data_aws_ami_base data",
                       "resource aws_s3_bucket.logs resource_aws_s3_bucket_logs resource",
                       "resource aws_s3_bucket.logs_archive resource_aws_s3_bucket_logs_archive "
                       "resource"}));

  const auto& module = web.ModuleCallReferencesV2().at(HCLBlockAddress("module.network"));
  EXPECT_EQ(module.HCLBlock().Identifier(), "network");
  EXPECT_EQ(module.GetLabels(), (std::vector<std::string>{"network"}));
  // The key is the block address, which starts with "locals", whereas the reference text in the
  // configuration starts with "local".
  const auto& local_a = web.LocalReferencesV2().at(HCLBlockAddress("locals.a"));
  EXPECT_EQ(local_a.SuggestedVariableName(), "locals_a");
  EXPECT_EQ(local_a.ParserHCLBlock().GetHCLBlockAddress(), HCLBlockAddress("locals.a"));
  // The name comes from the place of use, not from the local: local.a is element 0 of the list in
  // attribute e.
  EXPECT_EQ(local_a.RefencesData().at(0).variable_name_to_be_declared, "e_0");

  std::vector<std::string> uses;
  web.IterOtherBlockReferencesV2([&](const OtherBlockReferenceData& d) {
    uses.push_back(d.reference_name);
    return true;
  });
  // This walk visits data before module, and it yields whole references including .id rather than
  // block names.
  EXPECT_EQ(uses,
            (std::vector<std::string>{"data.aws_ami.base.id", "module.network.id",
                                      "aws_s3_bucket.logs.id", "aws_s3_bucket.logs_archive.id"}));
  std::vector<std::string> list_uses;
  web.IterOtherBlockReferences([&](const OtherBlockReference& r) {
    list_uses.push_back(r.reference_name);
    return true;
  });
  // The list-based walk puts module before data, unlike the V2 walk above.
  EXPECT_EQ(list_uses,
            (std::vector<std::string>{"module.network.id", "data.aws_ami.base.id",
                                      "aws_s3_bucket.logs.id", "aws_s3_bucket.logs_archive.id"}));
  std::vector<std::string> flat;
  for (const OtherBlockReference& r : web.OtherBlockReferences()) flat.push_back(r.reference_name);
  // The flat list has a third order, with data after the resources, so the three calls can't be
  // swapped where order matters.
  EXPECT_EQ(flat,
            (std::vector<std::string>{"module.network.id", "aws_s3_bucket.logs.id",
                                      "aws_s3_bucket.logs_archive.id", "data.aws_ami.base.id"}));
}

TEST(GraphTest, VisitorThatStopsIsCalledOnce) {
  auto analysis = AnalyzeSource(kReferences);
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  const AnalyzedHCLBlock& web = analysis.Block("resource.aws_instance.web");
  int calls = 0;
  auto stop_other = [&](const HCLBlockAddress&, const IOtherBlockReference&) {
    ++calls;
    return false;
  };
  auto stop_local = [&](const HCLBlockAddress&, const LocalReferenceV2&) {
    ++calls;
    return false;
  };
  // Each walk below has more than one item to offer, so a walk that ignored the false result would
  // push the shared count above one call per walk.
  web.IterIOtherBlockReferencesV2(stop_other);
  web.IterIOtherBlockReferencesV2ForStringReplacement(stop_other);
  web.IterLocalReferencesV2(stop_local);
  web.IterLocalReferencesV2ForStringReplacement(stop_local);
  web.IterOtherBlockReferences([&](const OtherBlockReference&) { return ++calls, false; });
  web.IterOtherBlockReferencesV2([&](const OtherBlockReferenceData&) { return ++calls, false; });
  analysis.graph->ForEach(
      [&](const HCLBlockAddress&, const AnalyzedHCLBlock&) { return ++calls, false; });
  // Two walks with stop_other, two with stop_local and three with their own lambdas make 7.
  EXPECT_EQ(calls, 7);
}

TEST(GraphTest, GetAndUnreferencedBlocks) {
  auto analysis = AnalyzeSource(kReferences);
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  EXPECT_EQ(analysis.graph->Get(HCLBlockAddress("resource.nope.nope")), nullptr);

  const AnalyzedHCLBlock& logs = analysis.Block("resource.aws_s3_bucket.logs");
  // The bucket's body is empty, so nothing it could refer to exists; being referred to by web must
  // not show up here.
  EXPECT_TRUE(logs.VariableReferences().empty() && logs.LocalReferences().empty() &&
              logs.ModuleCallReferences().empty() && logs.ResourceReferences().empty() &&
              logs.DataReferences().empty() && logs.DependsOnReferences().empty() &&
              logs.ProviderReferences().empty() && logs.FileDependencies().empty() &&
              logs.FileFunctionCalls().empty());
  EXPECT_TRUE(logs.VariableReferencesV2().empty() && logs.LocalReferencesV2().empty() &&
              logs.ModuleCallReferencesV2().empty() && logs.ResourceBlockReferencesV2().empty() &&
              logs.DataBlockReferencesV2().empty() && logs.DependsOnReferencesV2().empty() &&
              logs.ProviderReferencesV2().empty());
  // Outputs run the other way from references: they are recorded on the block that is used, here
  // for the single use aws_s3_bucket.logs.id in web.
  EXPECT_EQ(logs.OutputDeclarationsV2().size(), 1u);
  // Referred to by web, so it carries the output that use needs.
  EXPECT_EQ(logs.OutputDeclarations(),
            (std::vector<OutputDeclaration>{{"aws_s3_bucket_logs_id", "aws_s3_bucket.logs.id"}}));
  EXPECT_EQ(analysis.Block("resource.aws_instance.web").GetLabels(),
            (std::vector<std::string>{"aws_instance", "web"}));
}

// Look-ups go through an index of the entries; copies and moves must find their own.
TEST(GraphTest, CopiesAndMovesFindTheirOwnEntries) {
  auto analysis = AnalyzeSource(kReferences);
  ASSERT_TRUE(analysis.graph) << analysis.graph.error().What();
  const HCLBlockAddress web("resource.aws_instance.web");
  TFHCLGraph copy = *analysis.graph;
  ASSERT_NE(copy.Get(web), nullptr);
  // A copy owns separate blocks, so the same address must lead to a different object than in the
  // source graph.
  EXPECT_NE(copy.Get(web), analysis.graph->Get(web));
  EXPECT_EQ(copy.Get(web)->GetHCLBlockAddress(), web);
  TFHCLGraph assigned;
  assigned = copy;
  EXPECT_NE(assigned.Get(web), copy.Get(web));
  // Taken before the move, because copy may not be relied on afterwards; the check below shows
  // that moving keeps the block at the same memory location.
  const AnalyzedHCLBlock* before = copy.Get(web);
  TFHCLGraph moved = std::move(copy);
  EXPECT_EQ(moved.Get(web), before);
  EXPECT_EQ(moved.Size(), analysis.graph->Size());
  EXPECT_EQ(moved.Get(HCLBlockAddress("resource.nope.nope")), nullptr);
  // A block put again replaces the entry where it stands.
  moved.Put(web, AnalyzedHCLBlock(moved.Get(web)->BlockPtrRef()));
  EXPECT_EQ(moved.Get(web), before);
  // The pointer is unchanged but the contents are new: web had bucket references, while the block
  // put in its place was built from the parsed block alone.
  EXPECT_TRUE(moved.Get(web)->ResourceReferences().empty());
}

TEST(GraphTest, OtherBlockReferenceTypeNames) {
  EXPECT_EQ(ToString(OtherBlockReferenceType::kModule), "module");
  EXPECT_EQ(ToString(OtherBlockReferenceType::kData), "data");
  EXPECT_EQ(ToString(OtherBlockReferenceType::kResource), "resource");
  // The value 3 matches none of the three enumerators above and gets the fallback name.
  EXPECT_EQ(ToString(static_cast<OtherBlockReferenceType>(3)), "unknown");
}

}  // namespace
}  // namespace kelvane::analyzer
