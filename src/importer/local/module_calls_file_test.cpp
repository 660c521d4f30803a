/*
 * The tests fill a ModuleCallIndex and a metadata map under the same block addresses, pass both to
 * RenderModuleCallsFile and check the text or the error it returns. An address in the index needs
 * an entry in the metadata map as well, because rendering fails for a block without a module.
 * Several expectations spell out the complete text, so a change in block order, alignment or
 * quoting breaks them. The layout test compares the text with its own reformatted form instead,
 * and the failing cases pin parts of the message.
 */
#include "importer/local/module_calls_file.hpp"

#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "hcl/format.hpp"

namespace kelvane::importer::local {
namespace {

using nlohmann::json;
using parser::HCLBlockAddress;
using transformer::DependsOnRef;
using transformer::ModuleCall;
using transformer::ModuleCallIndex;
using transformer::ProviderRef;

// Leaving `version` out keeps the optional empty, and the rendered block then has no version line.
std::shared_ptr<const LocalModuleMetadata> Module(std::string source,
                                                  std::optional<std::string> version = {}) {
  return std::make_shared<const LocalModuleMetadata>(
      LocalModuleMetadata{std::move(source), std::move(version)});
}

TEST(ModuleCallsFileTest, EmptyIndexGivesEmptyFile) {
  auto text = RenderModuleCallsFile({}, {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
}

TEST(ModuleCallsFileTest, RendersSourceVersionInputsDependsOnAndProviders) {
  ModuleCallIndex index;
  BlockToLocalModuleMetadata modules;
  // This address is added first but rendered last: blocks are sorted by address text, and
  // "module.bucket" comes before "resource.aws_instance.web".
  const HCLBlockAddress web("resource.aws_instance.web");
  // The inputs cover one kind of value each. A string that is a single "${...}" turns into a bare
  // expression, while "${a}-${b}" stays a quoted template; 3.0 loses its fraction and is written
  // as 3. "Zone" tests byte order: its capital letter puts it ahead of "count_", where an order
  // that ignores case would put it last.
  index[web] = ModuleCall("resource_aws_instance_web", "resource_aws_instance_web",
                          json{{"region", "${var.region}"},
                               {"Zone", "${a}-${b}"},
                               {"name", "plain"},
                               {"count_", 3.0},
                               {"ratio", 0.5},
                               {"exact", base::ExactNumber("10")},
                               {"tags", json{{"b", "x"}, {"a", true}}},
                               {"empty", json::object()},
                               {"nothing", nullptr},
                               {"mixed", json::array({1.0, "x"})}},
                          {DependsOnRef{"1", "app"}, DependsOnRef{"2", "db"}},
                          {ProviderRef{"aws", "west"}, ProviderRef{"aws", "west", "aws.alt"},
                           ProviderRef{"aws", "east", "aws"}});
  modules[web] = Module("./modules/resource.aws_instance.web.abc123");
  const HCLBlockAddress bucket("module.bucket");
  // With no inputs and no references, the block ends after source and version, without an empty
  // depends_on list or providers map.
  index[bucket] = ModuleCall("bucket", "bucket", json::object(), {}, {});
  modules[bucket] = Module("terraform-aws-modules/s3-bucket/aws", "~> 4.0");

  auto text = RenderModuleCallsFile(index, modules);
  ASSERT_TRUE(text.has_value()) << text.error().What();
  // The "=" signs line up only within a run of single-line attributes. The multi-line `tags` ends
  // the run, so neither it nor the depends_on after it is padded. The comma before "]" comes from
  // DependsOnList, which puts one after the last element too.
  EXPECT_EQ(*text,
            "module \"bucket\" {\n"
            "  source  = \"terraform-aws-modules/s3-bucket/aws\"\n"
            "  version = \"~> 4.0\"\n"
            "}\n"
            "\n"
            "module \"resource_aws_instance_web\" {\n"
            "  source  = \"./modules/resource.aws_instance.web.abc123\"\n"
            "  Zone    = \"${a}-${b}\"\n"
            "  count_  = 3\n"
            "  empty   = {}\n"
            "  exact   = 10\n"
            "  mixed   = [1, \"x\"]\n"
            "  name    = \"plain\"\n"
            "  nothing = null\n"
            "  ratio   = 0.5\n"
            "  region  = var.region\n"
            "  tags = {\n"
            "    \"a\" = true\n"
            "    \"b\" = \"x\"\n"
            "  }\n"
            "  depends_on = [module.app, module.db, ]\n"
            "  providers = {\n"
            "    aws.west = aws.west\n"
            "    aws.alt  = aws.west\n"
            "    aws      = aws.east\n"
            "  }\n"
            "}\n"
            "\n");
}

// Blocks are laid out one at a time; the file must read as if laid out whole, whatever their
// inputs hold (multi-line expressions, heredocs, comments, nested objects).
TEST(ModuleCallsFileTest, BlocksLaidOutOneByOneMatchTheWholeFileLayout) {
  ModuleCallIndex index;
  BlockToLocalModuleMetadata modules;
  const std::vector<json> inputs = {
      json{{"a", "${merge(local.x, {\n  k = 1\n  long_name = 2\n})}"}, {"b", 1.0}},
      json{{"doc", "${upper(<<EOT\n  indented\n    more\nEOT\n)}"}, {"z", "${var.z}"}},
      json{{"list", json::array({json{{"p", 1.0}}, "${[for x in var.l : x if x != \"\"]}"})},
           {"n", "${(1 + 2) * -3}"}},
      json{{"c", "${[\n  1, # one\n  2, # two\n]}"}, {"dd", "${a ? b : c}"}},
  };
  // Several blocks are needed here, since a layout that reached from one block into the next could
  // not show with a single one.
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HCLBlockAddress address("module.m" + std::to_string(i));
    index[address] = ModuleCall("id", "m" + std::to_string(i), inputs[i],
                                {DependsOnRef{"1", "app"}}, {ProviderRef{"aws", ""}});
    modules[address] = Module("./modules/m" + std::to_string(i));
  }
  auto text = RenderModuleCallsFile(index, modules);
  ASSERT_TRUE(text.has_value()) << text.error().What();
  // Formatting the joined text again must change nothing, which holds only if no block's layout
  // depends on its neighbours.
  EXPECT_EQ(hcl::Format(*text), *text);
  // The spaces inside a heredoc are part of its value, so its lines must keep their own
  // indentation while the closing parenthesis around them is indented with the block.
  EXPECT_NE(text->find("  doc = upper(<<EOT\n  indented\n    more\nEOT\n  )\n"), std::string::npos)
      << *text;
}

TEST(ModuleCallsFileTest, InputsNamedLikeMetaArgumentsKeepTheirPlace) {
  ModuleCallIndex index;
  BlockToLocalModuleMetadata modules;
  const HCLBlockAddress net("module.net");
  // Both inputs use names that WriteModuleCall also sets. There are no depends_on references, so
  // that input keeps its value x; there is a provider reference, so y is replaced by the map.
  index[net] = ModuleCall("net", "net", json{{"depends_on", "${x}"}, {"providers", "${y}"}}, {},
                          {ProviderRef{"google", ""}});
  modules[net] = Module("./modules/net.abc123");
  auto text = RenderModuleCallsFile(index, modules);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "module \"net\" {\n"
            "  source     = \"./modules/net.abc123\"\n"
            "  depends_on = x\n"
            "  providers = {\n"
            "    google = google\n"
            "  }\n"
            "}\n"
            "\n");
}

TEST(ModuleCallsFileTest, TextValuesAreQuotedWithoutTemplates) {
  ModuleCallIndex index;
  BlockToLocalModuleMetadata modules;
  const HCLBlockAddress odd("module.odd");
  index[odd] = ModuleCall("odd", "odd", json::object(), {}, {});
  // Source and version are plain text, not expressions: "${" and "%{" are doubled to "$${" and
  // "%%{" so that HCL reads them back literally. The version is an "e" followed by a combining
  // accent and is written as the single composed character.
  modules[odd] = Module("git::https://x/${y}?ref=%{z}\n\"q\"", "e\xcc\x81");
  auto text = RenderModuleCallsFile(index, modules);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "module \"odd\" {\n"
            "  source  = \"git::https://x/$${y}?ref=%%{z}\\n\\\"q\\\"\"\n"
            "  version = \"\xc3\xa9\"\n"
            "}\n"
            "\n");
}

// The text is parsed before anything writes it: one that would not read back as HCL fails and
// names the block.
TEST(ModuleCallsFileTest, TextThatDoesNotParseFails) {
  ModuleCallIndex index;
  BlockToLocalModuleMetadata modules;
  const HCLBlockAddress odd("module.odd");
  index[odd] = ModuleCall("odd", "odd", json{{"name", "${unclosed"}}, {}, {});
  modules[odd] = Module("./m");
  auto text = RenderModuleCallsFile(index, modules);
  ASSERT_FALSE(text.has_value());
  // Only the start of the message is compared, which leaves the parser's own wording after the
  // position free to change.
  EXPECT_TRUE(text.error().What().starts_with(
      R"(generated main.tf is not valid HCL: block "module \"odd\"" at line 3 ()"))
      << text.error().What();
}

TEST(ModuleCallsFileTest, UnrenderableInputFails) {
  ModuleCallIndex index;
  BlockToLocalModuleMetadata modules;
  const HCLBlockAddress odd("module.odd");
  // Binary data has no HCL form, so this fails earlier than the test above, while the value is
  // being converted and before any text exists to parse.
  index[odd] = ModuleCall("odd", "odd", json{{"blob", json::binary({1})}}, {}, {});
  modules[odd] = Module("./m");
  auto text = RenderModuleCallsFile(index, modules);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().What().starts_with("failed to convert value "));
  EXPECT_TRUE(text.error().What().ends_with(" to hcl tokens: unknown type binary"));
}

}  // namespace
}  // namespace kelvane::importer::local
