/*
 * Checks how blocks are classified, split and addressed, and how the resulting store is searched,
 * visited and validated. Each test feeds pairs of file name and text through MustParse or
 * ParseError, under the directory /src/infra. The first helper returns a configuration whose
 * lists, addresses and source texts are then compared; the second returns only the error text.
 * Tests that split locals or terraform blocks also look at the generated file names, since ranges
 * are resolved through them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "parser/parser.hpp"

namespace kelvane::parser {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Uses EXPECT because the ASSERT macros only work in functions that return void. A failed parse
// therefore comes back as null, and callers need their own ASSERT_TRUE before they use the
// pointer. The error text is read only when the expectation fails.
std::shared_ptr<TFConfiguration> MustParse(
    const std::vector<std::pair<std::string, std::string>>& files) {
  auto config = TFParser::ParseSources(Context(), "/src/infra", files);
  EXPECT_TRUE(config) << config.error().What();
  return config ? *config : nullptr;
}

// When the parse unexpectedly succeeds there is no error to read, so an empty text is returned and
// the caller's comparison fails as well.
std::string ParseError(const std::vector<std::pair<std::string, std::string>>& files) {
  auto config = TFParser::ParseSources(Context(), "/src/infra", files);
  EXPECT_FALSE(config) << "parse succeeded";
  return config ? "" : config.error().What();
}

// Collects addresses in visiting order. The callback returns true to go on; false would end the
// visit.
std::vector<std::string> Addresses(const TFConfiguration& config) {
  std::vector<std::string> out;
  config.IterTFBlocks([&](const HCLBlockAddress& address, const TFHCLBlock&) {
    out.push_back(address.String());
    return true;
  });
  return out;
}

// Gives the name of the file the syntax tree was parsed from. For a local or a terraform item that
// is the generated name, while GetSourceFileName still gives the user's file.
std::string SyntaxFileName(const BaseTFHCLBlock& block) {
  return block.SyntaxBlock().type_range().filename.str();
}

// Mixes valid blocks with one example of each way to become unclassified: too few labels
// (`resource "single"`), a type word in the wrong case (`Resource`), an unknown type word
// (`check`), and labels where none are allowed (`moved "x"` and `terraform "labelled"`).
TEST(BlockParserTest, ClassifiesBlocksByTypeWordAndLabelCount) {
  auto config = MustParse({{"main.tf", R"(
resource "aws_s3_bucket" "logs" {}
resource "single" {}
Resource "aws_s3_bucket" "other" {}
check "health" {}
data "aws_ami" "base" {}
output "id" { value = 1 }
variable "region" {}
module "vpc" { source = "./vpc" }
provider "aws" { alias = "west" }
moved {
  from = a.b
  to   = c.d
}
moved "x" {}
terraform "labelled" {}
)"}});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ResourceHCLBlocks().size(), 1u);
  EXPECT_EQ(config->DataHCLBlocks().size(), 1u);
  EXPECT_EQ(config->OutputHCLBlocks().size(), 1u);
  EXPECT_EQ(config->VariableHCLBlocks().size(), 1u);
  EXPECT_EQ(config->ModuleCallHCLBlocks().size(), 1u);
  EXPECT_EQ(config->ProviderHCLBlocks().size(), 1u);
  EXPECT_EQ(config->MovedHCLBlocks().size(), 1u);
  EXPECT_EQ(config->TerraformHCLBlocks().size(), 0u);
  ASSERT_EQ(config->UnclassifiedHCLBlocks().size(), 5u);
  std::vector<std::string> unclassified;
  for (const auto& block : config->UnclassifiedHCLBlocks()) {
    unclassified.push_back(block.GetBlockType().String() + " " +
                           block.GetHCLBlockAddress().String());
    // An unclassified block has an address but no reference text, even if its type word is a known
    // one.
    EXPECT_EQ(TFHCLBlock(block).GetBlockTFRef(), "");
  }
  // Entries keep their source order, and the address is the type word followed by whatever labels
  // were given.
  EXPECT_THAT(unclassified,
              ElementsAre("resource resource.single", "Resource Resource.aws_s3_bucket.other",
                          "check check.health", "moved moved.x", "terraform terraform.labelled"));

  const ResourceHCLBlock& resource = config->ResourceHCLBlocks()[0];
  EXPECT_EQ(resource.ResourceType(), "aws_s3_bucket");
  EXPECT_EQ(resource.Identifier(), "logs");
  EXPECT_EQ(resource.GetSourceFileName(), "main.tf");

  std::vector<std::string> refs;
  config->IterTFBlocks([&](const HCLBlockAddress& address, const TFHCLBlock& block) {
    refs.push_back(address.String() + " -> " + block.GetBlockTFRef());
    return true;
  });
  // Visiting goes by kind, not by position in the file: the output stands above the variable in
  // the source but comes after it here. The last entry shows that a valid moved block has an empty
  // reference too.
  EXPECT_THAT(refs,
              ElementsAre("resource.single -> ", "Resource.aws_s3_bucket.other -> ",
                          "check.health -> ", "moved.x -> ", "terraform.labelled -> ",
                          "resource.aws_s3_bucket.logs -> aws_s3_bucket.logs",
                          "data.aws_ami.base -> data.aws_ami.base", "module.vpc -> module.vpc",
                          "provider.aws.west -> aws.west", "variable.region -> var.region",
                          "output.id -> output.id", "moved -> "));
}

// An empty label still counts as a label, so these blocks pass the label check and are stored by
// kind. Their references keep the dots around the gap, as in `data.t.` for an empty second label.
TEST(BlockParserTest, ReferenceTextsKeepEmptyLabels) {
  auto config = MustParse({{"main.tf", R"(
resource "" "x" {}
data "t" "" {}
variable "" {}
)"}});
  ASSERT_TRUE(config);
  std::vector<std::string> refs;
  config->IterTFBlocks([&](const HCLBlockAddress&, const TFHCLBlock& block) {
    refs.push_back(block.GetBlockTFRef());
    return true;
  });
  EXPECT_THAT(refs, ElementsAre(".x", "data.t.", "var."));
}

// Runs each alias expression through a full parse and checks the alias together with the address
// and reference built from it.
TEST(BlockParserTest, ProviderAliasCountsOnlyAsConstantString) {
  struct Case {
    std::string body;
    std::string alias;
  };
  // The third case is a template whose parts are all constant, so it folds to west. A variable, a
  // function call, a number and null give no alias, and neither does the conditional, which
  // evaluates to null.
  const Case cases[] = {
      {R"(alias = "west")", "west"},
      {R"(alias = "")", ""},
      {R"(alias = "${"we"}st")", "west"},
      {"alias = var.x", ""},
      {"alias = lower(\"X\")", ""},
      {"alias = 1", ""},
      {"alias = null", ""},
      {"alias = true ? null : \"x\"", ""},
      {"region = \"eu\"", ""},
  };
  for (const Case& c : cases) {
    auto config = MustParse({{"p.tf", "provider \"aws\" {\n  " + c.body + "\n}\n"}});
    ASSERT_TRUE(config);
    ASSERT_EQ(config->ProviderHCLBlocks().size(), 1u) << c.body;
    const ProviderHCLBlock& provider = config->ProviderHCLBlocks()[0];
    EXPECT_EQ(provider.Alias(), c.alias) << c.body;
    // Without an alias the separating dot must go too: the address is `provider.aws`, not
    // `provider.aws.`.
    std::string address = c.alias.empty() ? "provider.aws" : "provider.aws." + c.alias;
    EXPECT_EQ(TFHCLBlock(provider).GetHCLBlockAddress().String(), address) << c.body;
    EXPECT_EQ(provider.GetBlockTFRef(), c.alias.empty() ? "aws" : "aws." + c.alias);
  }
  // The alias rule also names an unclassified provider block.
  auto config = MustParse({{"p.tf", "provider \"a\" \"b\" {\n  alias = \"c\"\n}\n"}});
  ASSERT_TRUE(config);
  // Two labels against the one expected make this block unclassified, yet its address consists of
  // the type word, both labels and the alias.
  EXPECT_THAT(Addresses(*config), ElementsAre("provider.a.b.c"));
}

// Three values in one locals block must give three independent entries, each with its own text,
// tree and expression.
TEST(BlockParserTest, LocalsBecomeOneBlockPerValue) {
  auto config = MustParse({{"locals.tf", "locals {\n  b = \"x\"\n  a = 1\n  c = [var.x, 2]\n}\n"}});
  ASSERT_TRUE(config);
  const auto& locals = config->LocalsHCLBlocks();
  ASSERT_EQ(locals.size(), 3u);
  EXPECT_EQ(config->TFBlocksCount(), 3u);
  // Found by key and not by index, so the test does not depend on the order in which the values
  // are stored.
  const LocalHCLBlock* b = nullptr;
  for (const auto& local : locals) {
    if (local.Key() == "b") b = &local;
    EXPECT_EQ(local.GetSourceFileName(), "locals.tf");
    // The key is kept apart from the labels. Address and reference also differ in their first
    // word: `locals.b` against `local.b`.
    EXPECT_TRUE(local.GetLabels().empty());
    EXPECT_EQ(local.GetBlockType(), kLocalsBlockType);
    EXPECT_EQ(local.GetHCLBlockAddress().String(), "locals." + local.Key());
    EXPECT_EQ(local.GetBlockTFRef(), "local." + local.Key());
  }
  ASSERT_NE(b, nullptr);
  // The text is the rebuilt block, so the other two values are gone from it.
  EXPECT_EQ(b->HCL(), "locals {\n  b = \"x\"\n}\n");
  EXPECT_EQ(SyntaxFileName(*b), "local_b.tf");
  ASSERT_TRUE(b->Expr());
  // The range names local_b.tf, which exists only in the cache, so this works only if the
  // synthetic text was parsed through it. The quotes belong to the expression.
  EXPECT_EQ(config->FetchContentFromRange(b->Expr()->range()).value(), "\"x\"");
  // A locals block without values stores nothing.
  auto empty = MustParse({{"e.tf", "locals {\n}\n"}});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->TFBlocksPresent());
}

// Both files produce the same base names, local_k for the local and one shared name for
// required_version. If the second parse reused the name of the first, ranges of the two entries
// could not be told apart and one would return the other's text.
TEST(BlockParserTest, RepeatedSyntheticNamesKeepTheirOwnText) {
  auto config = MustParse({
      {"a.tf", "locals {\n  k = \"from-a\"\n}\nterraform {\n  required_version = \">= 1.0\"\n}\n"},
      {"b.tf", "locals {\n  k = \"from-b\"\n}\nterraform {\n  required_version = \">= 1.5\"\n}\n"},
  });
  ASSERT_TRUE(config);
  const auto& locals = config->LocalsHCLBlocks();
  ASSERT_EQ(locals.size(), 2u);
  EXPECT_EQ(locals[0].HCL(), "locals {\n  k = \"from-a\"\n}\n");
  EXPECT_EQ(locals[1].HCL(), "locals {\n  k = \"from-b\"\n}\n");
  // The stored text alone would not reveal a mix-up, so the text is also fetched through the range
  // of each expression.
  EXPECT_EQ(config->FetchContentFromRange(locals[0].Expr()->range()).value(), "\"from-a\"");
  EXPECT_EQ(config->FetchContentFromRange(locals[1].Expr()->range()).value(), "\"from-b\"");
  EXPECT_NE(SyntaxFileName(locals[0]), SyntaxFileName(locals[1]));

  const auto& items = config->TerraformHCLBlocks();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].HCL(), "terraform {\n  required_version = \">= 1.0\"\n}\n");
  EXPECT_EQ(items[1].HCL(), "terraform {\n  required_version = \">= 1.5\"\n}\n");
  // Makes the same check for terraform items, starting from the attribute in the stored syntax
  // tree.
  for (int i = 0; i < 2; ++i) {
    const auto* attribute = items[i].SyntaxBlock().body->FindAttribute("required_version");
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(config->FetchContentFromRange(attribute->expr->range()).value(),
              i == 0 ? "\">= 1.0\"" : "\">= 1.5\"");
  }
}

// The attribute is written last in the source but must be item 0, because attributes are stored
// before nested blocks.
TEST(BlockParserTest, TerraformBlockBecomesOneItemPerAttributeAndNestedBlock) {
  auto config = MustParse({{"versions.tf", R"(terraform {
  required_providers {
    aws = { source = "hashicorp/aws" }
  }
  backend "s3" {
    bucket = "b"
  }
  required_version = ">= 1.0"
}
)"}});
  ASSERT_TRUE(config);
  const auto& items = config->TerraformHCLBlocks();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].ConfigType(), TFConfigType::kAttribute);
  EXPECT_EQ(items[0].Key(), "required_version");
  // An attribute's hash is taken from its name alone. Nested blocks add their position, counted
  // from zero among the nested blocks, hence required_providers_0 and backend_1 below.
  EXPECT_EQ(SyntaxFileName(items[0]),
            "terraform_block_required_version_" + base::ShortHash("required_version") + ".tf");
  EXPECT_EQ(items[1].Key(), "required_providers");
  EXPECT_EQ(items[1].ConfigType(), TFConfigType::kNestedBlock);
  EXPECT_EQ(SyntaxFileName(items[1]), "terraform_block_required_providers_" +
                                          base::ShortHash("required_providers_0") + ".tf");
  // The inner lines keep the indentation of the source, while the wrapper adds its own first and
  // last line.
  EXPECT_EQ(
      items[1].HCL(),
      "terraform {\n  required_providers {\n    aws = { source = \"hashicorp/aws\" }\n  }\n}\n");
  EXPECT_EQ(items[2].Key(), "backend");
  EXPECT_TRUE(items[2].IsBlockBackend());
  EXPECT_EQ(SyntaxFileName(items[2]),
            "terraform_block_backend_" + base::ShortHash("backend_1") + ".tf");
  // All three items share one address, unlike locals, whose address contains the key.
  for (const auto& item : items) {
    EXPECT_EQ(item.GetSourceFileName(), "versions.tf");
    EXPECT_EQ(TFHCLBlock(item).GetHCLBlockAddress().String(), "terraform");
  }
  ASSERT_NE(config->RootBackendBlock(), nullptr);
  EXPECT_EQ(config->RootBackendBlock()->Key(), "backend");
  // With equal addresses the search returns the first item in visiting order, here the attribute.
  EXPECT_EQ(config->FindTFBlock(HCLBlockAddress("terraform"))->As<TerraformHCLBlock>()->Key(),
            "required_version");
}

// The same name is tried as an attribute and as a nested block, because each form has its own list
// of accepted names. The error reaches the caller without a file name in front.
TEST(BlockParserTest, TerraformItemsOutsideTheAcceptedListsFailTheParse) {
  EXPECT_EQ(ParseError({{"a.tf", "terraform {\n  foo = 1\n}\n"}}),
            "invalid attribute 'foo' for terraform block: valid values are [language experiments "
            "required_version]");
  EXPECT_EQ(ParseError({{"a.tf", "terraform {\n  foo {}\n}\n"}}),
            "invalid nested block type 'foo' for terraform block: valid values are [backend "
            "provider_meta required_providers cloud]");
}

// Covers a local path with a version, a registry module with an empty version and a git module
// with none.
TEST(BlockParserTest, ModuleCallsCarrySourceVersionAndInputs) {
  auto config = MustParse({{"m.tf", R"(
module "local" {
  source  = "./m"
  version = "1.0"
  name    = "x"
}
module "registry" {
  source  = "terraform-aws-modules/vpc/aws"
  version = ""
}
module "unversioned" {
  source = "git::https://example.com/x.git"
  count  = 2
}
)"}});
  ASSERT_TRUE(config);
  const auto& modules = config->ModuleCallHCLBlocks();
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0].Identifier(), "local");
  EXPECT_EQ(modules[0].Type(), ModuleCallType::kLocalPath);
  EXPECT_EQ(modules[0].GetLocalAbsolutePath(), "/src/infra/m");
  EXPECT_EQ(modules[0].String(), "./m@1.0");
  // Only name is left, since source and version are removed from the inputs.
  EXPECT_EQ(modules[0].GetConfiguration(), nlohmann::json({{"name", "x"}}));
  EXPECT_EQ(modules[1].Type(), ModuleCallType::kPublicTFRegistry);
  EXPECT_EQ(modules[1].Version(), "");
  // An empty version still prints the @ sign, which shows that it is kept as a value and not
  // treated as absent.
  EXPECT_EQ(modules[1].String(), "terraform-aws-modules/vpc/aws@");
  // A module without inputs gives an empty object, not a JSON null.
  EXPECT_EQ(modules[1].GetConfiguration(), nlohmann::json::object());
  EXPECT_EQ(modules[2].Type(), ModuleCallType::kGitRepository);
  EXPECT_EQ(modules[2].Version(), std::nullopt);
  // Only source and version are taken out, so count stays among the inputs.
  EXPECT_TRUE(modules[2].GetConfiguration().contains("count"));

  auto local = AsModuleCall_Local_HCLBlock(TFHCLBlock(modules[0]));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->absolute_path, "/src/infra/m");
  // The conversion yields a value for local paths only; registry and git modules give an empty
  // result.
  EXPECT_FALSE(AsModuleCall_Local_HCLBlock(TFHCLBlock(modules[1])));
  EXPECT_FALSE(AsModuleCall_Local_HCLBlock(TFHCLBlock(config->ModuleCallHCLBlocks()[2])));
}

// A missing, a non-constant, an empty and a non-string source must all end in the same message,
// because each is reduced to an empty text before the check.
TEST(BlockParserTest, ModuleWithoutUsableSourceFailsTheParse) {
  for (std::string_view body : {"", "source = var.s", "source = \"\"", "source = 1"}) {
    EXPECT_EQ(ParseError({{"m.tf", "module \"m\" {\n  " + std::string(body) + "\n}\n"}}),
              "failed to get module source for module m: module block m has no source")
        << body;
  }
}

// The path appears twice: once from the message of the parser and once at the start of the
// diagnostic it wraps. The short name passed in has been joined to the directory.
TEST(BlockParserTest, SyntaxErrorsNameTheFile) {
  EXPECT_THAT(ParseError({{"bad.tf", "resource \"a\" {\n"}}),
              HasSubstr("failed to parse HCL file /src/infra/bad.tf: /src/infra/bad.tf:"));
}

// The variable stands first in a.tf but is visited last, and `weird` from b.tf comes before
// everything in a.tf. Within one kind the order of the files holds, so `one` precedes `two`.
TEST(ConfigurationStoreTest, IterationFollowsTheKindOrder) {
  auto config = MustParse({
      {"a.tf", "variable \"v\" {}\nresource \"r\" \"one\" {}\n"},
      {"b.tf", "weird {}\nresource \"r\" \"two\" {}\n"},
  });
  ASSERT_TRUE(config);
  EXPECT_THAT(Addresses(*config),
              ElementsAre("weird", "resource.r.one", "resource.r.two", "variable.v"));
  int visited = 0;
  config->IterTFBlocks([&](const HCLBlockAddress&, const TFHCLBlock&) {
    ++visited;
    // Returning false ends the visit, so just one of the four blocks is seen.
    return false;
  });
  EXPECT_EQ(visited, 1);
}

// Duplicate addresses are allowed in the store. Both resources are kept, and a search by address
// gives the one from a.tf.
TEST(ConfigurationStoreTest, FindTakesTheFirstBlockInIterationOrder) {
  auto config = MustParse({
      {"a.tf", "resource \"r\" \"x\" { n = 1 }\nlocals { k = 1 }\n"},
      {"b.tf", "resource \"r\" \"x\" { n = 2 }\nlocals \"k\" {}\n"},
  });
  ASSERT_TRUE(config);
  auto first = config->FindTFBlock(HCLBlockAddress("resource.r.x"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetSourceFileName(), "a.tf");
  // The unclassified locals block comes first and has the same address as the local value.
  auto local = config->FindTFBlock(HCLBlockAddress("locals.k"));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->Is<UnClassifiedHCLBlock>());
  EXPECT_FALSE(config->FindTFBlock(HCLBlockAddress("resource.r.y")));
  // Two resources, one unclassified block and one local value: duplicates are counted separately.
  EXPECT_EQ(config->TFBlocksCount(), 4u);

  // The look-up in place finds the same block, and it is the one that visits share.
  const TFHCLBlock* found = config->LookupTFBlock(HCLBlockAddress("resource.r.x"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetSourceFileName(), "a.tf");
  EXPECT_EQ(config->LookupTFBlock(HCLBlockAddress("resource.r.y")), nullptr);
  // Pointers are compared and not contents, to prove that look-up and both kinds of visit hand out
  // the same objects. No block is added in between, so AddBlocks does not reset the index during
  // the comparison.
  std::vector<const TFHCLBlock*> visited, shared;
  config->IterTFBlocks([&](const HCLBlockAddress& address, const TFHCLBlock& block) {
    if (address.String() == "resource.r.x") visited.push_back(&block);
    return true;
  });
  config->IterSharedTFBlocks(
      [&](const HCLBlockAddress& address, const TFConfiguration::SharedBlock& block) {
        if (address.String() == "resource.r.x") shared.push_back(block.get());
        return true;
      });
  // Both resources with this address are visited, while the look-up returns only the first.
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_EQ(visited.front(), found);
  EXPECT_EQ(shared, visited);
}

// No input files is a valid parse and not an error. Searches on the empty store return nothing,
// and validation passes with zero backends.
TEST(ConfigurationStoreTest, EmptyStore) {
  auto config = MustParse({});
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->TFBlocksPresent());
  EXPECT_EQ(config->TFBlocksCount(), 0u);
  EXPECT_THAT(Addresses(*config), ElementsAre());
  EXPECT_FALSE(config->FindTFBlock(HCLBlockAddress("terraform")));
  EXPECT_EQ(config->RootBackendBlock(), nullptr);
  EXPECT_TRUE(config->Validate());
}

// A cloud block is an accepted terraform item but does not count as a backend, neither for the
// root backend nor for validation.
TEST(ConfigurationStoreTest, CloudIsNotARootBackend) {
  auto config = MustParse({{"a.tf", "terraform {\n  cloud {}\n}\n"}});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->RootBackendBlock(), nullptr);
  EXPECT_TRUE(config->Validate());
}

// Parsing two backends succeeds; only the separate Validate call reports them.
TEST(ConfigurationStoreTest, ValidateAllowsOneStateBackend) {
  const std::string backend = "terraform {\n  backend \"s3\" {}\n}\n";
  auto two_files = MustParse({{"main.tf", backend}, {"backend.tf", backend}});
  ASSERT_TRUE(two_files);
  ASSERT_FALSE(two_files->Validate());
  // The files are listed in sorted order, although main.tf was passed first.
  EXPECT_EQ(two_files->Validate().error().What(),
            "invalid terraform configuration: found 2 backend blocks in source files [backend.tf, "
            "main.tf]; only one state backend is allowed");
  // The root backend is the one from backend.tf, so it does not follow the order of the arguments
  // either.
  EXPECT_EQ(two_files->RootBackendBlock()->GetSourceFileName(), "backend.tf");

  // Two backends in one file still count as 2, but the file is named once.
  auto one_file =
      MustParse({{"main.tf", "terraform {\n  backend \"s3\" {}\n  backend \"gcs\" {}\n}\n"}});
  ASSERT_TRUE(one_file);
  EXPECT_EQ(one_file->Validate().error().What(),
            "invalid terraform configuration: found 2 backend blocks in source files [main.tf]; "
            "only one state backend is allowed");

  // One backend beside a cloud block stays within the limit.
  auto with_cloud = MustParse({{"main.tf", backend}, {"cloud.tf", "terraform {\n  cloud {}\n}\n"}});
  ASSERT_TRUE(with_cloud);
  EXPECT_TRUE(with_cloud->Validate());
}

TEST(ConfigurationStoreTest, FetchContentFromRange) {
  auto config = MustParse({{"main.tf", "variable \"v\" {}\n"}});
  ASSERT_TRUE(config);
  const hcl::Block& block = config->VariableHCLBlocks()[0].SyntaxBlock();
  // The block covers bytes 0 to 15, with the end exclusive, so the newline after it is not part of
  // the text.
  EXPECT_EQ(config->FetchContentFromRange(block.range()).value(), "variable \"v\" {}");

  // Keeps the offsets and changes only the file name, so the failure comes from the look-up and
  // not from the bounds check.
  hcl::Range unknown = block.range();
  unknown.filename = hcl::FileName("/src/infra/other.tf");
  EXPECT_EQ(config->FetchContentFromRange(unknown).error().What(),
            "no content found for the given range /src/infra/other.tf:1,1-16");
  // The file has 16 bytes, so an end offset of 1000 fails the bounds check. The column is changed
  // as well because the message prints columns, not bytes.
  hcl::Range past = block.range();
  past.end.byte = 1000;
  past.end.column = 1000;
  EXPECT_EQ(config->FetchContentFromRange(past).error().What(),
            "range /src/infra/main.tf:1,1-1000 is not within the bounds of the file "
            "/src/infra/main.tf");
}

}  // namespace
}  // namespace kelvane::parser
