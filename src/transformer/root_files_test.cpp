// The generated root files and the moved blocks.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using parser::HCLBlockAddress;
using testing::FileText;
using testing::Fixture;
using testing::TempDir;

// Points the system temporary directory at a fresh directory for the scope, so that a test
// can count the files the steps leave there.
class ScopedTmpDir {
 public:
  // dir_ is a member and so exists before this body runs; the variable is changed only afterwards.
  ScopedTmpDir() {
    const char* old = ::getenv("TMPDIR");
    // Copied at once, since the pointer from getenv need not stay valid after the setenv below.
    if (old != nullptr) old_ = old;
    ::setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so the variable is already restored by then. A variable that
  // was not set is removed again rather than left empty.
  ~ScopedTmpDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Counts the direct entries of the directory, without descending into subdirectories.
  size_t FileCount() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path())) ++n;
    return n;
  }

 private:
  TempDir dir_;
  // Empty optional means the variable was not set, which is different from being set to an empty
  // text.
  std::optional<std::string> old_;
};

// Generate fills the fields by position, so their order must match the order of the calls there.
struct RootFiles {
  std::string variables, locals, outputs, providers, terraform, moved;
};

// Runs all six steps against one index. A step that fails is recorded as a test failure and gives
// the text "<failed>", so the other steps still run and can be compared.
RootFiles Generate(const Fixture& f) {
  const ModuleCallIndex index = f.Index();
  auto text = [](auto result) {
    EXPECT_TRUE(result) << result.error().What();
    return result ? FileText(*result) : std::string("<failed>");
  };
  const Transformer& t = *f.transformer;
  return RootFiles{
      text(t.VariablesTransformer()(f.ctx)),       text(t.LocalsBlockTransformer()(f.ctx, index)),
      text(t.OutputsTransformer()(f.ctx, index)),  text(t.ProviderFileTransformer()(f.ctx, index)),
      text(t.TerraformBlocksTransformer()(f.ctx)), text(t.MovedBlockTransformer()(f.ctx, index)),
  };
}

// Other files of the configuration have to be written before this call, because it loads the
// directory right after writing main.tf.
Fixture Load(const TempDir& dir, const std::string& main_tf, std::string_view version = "v3") {
  dir.Write("main.tf", main_tf);
  return Fixture::Load(dir.Path(), version);
}

// dir is created before tmp redirects the temporary directory, so the configuration's own
// directory is not among the files counted at the end.
TEST(RootFilesTest, NothingToWriteGivesNoFileAndNoTemporaryFile) {
  TempDir dir;
  ScopedTmpDir tmp;
  // The configuration is not empty: a data block belongs to none of the generated files and gets
  // no moved block either.
  const Fixture f = Load(dir, "data \"a\" \"b\" {}\n");
  const ModuleCallIndex index = f.Index();
  const Transformer& t = *f.transformer;
  // The assertion returns from the lambda only, so a failing step does not keep the later ones
  // from being checked.
  auto check = [](auto result) {
    ASSERT_TRUE(result) << result.error().What();
    EXPECT_EQ(result->GetFile(), nullptr);
  };
  check(t.VariablesTransformer()(f.ctx));
  check(t.LocalsBlockTransformer()(f.ctx, index));
  check(t.OutputsTransformer()(f.ctx, index));
  check(t.ProviderFileTransformer()(f.ctx, index));
  check(t.TerraformBlocksTransformer()(f.ctx));
  check(t.MovedBlockTransformer()(f.ctx, index));
  EXPECT_EQ(tmp.FileCount(), 0u);
}

TEST(RootFilesTest, BackendNeverReachesTheTerraformFile) {
  TempDir dir;
  const Fixture f = Load(dir, R"(terraform {
  backend "local" {}
}
)");
  // Installed after loading and before the step, so the line looked for below comes from the step
  // itself.
  auto logs = testing::LogCapture::Install();
  auto file = f.transformer->TerraformBlocksTransformer()(f.ctx);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetFile(), nullptr);
  const lib::Record* line = testing::FindLog(
      *logs,
      "Found backend block in root tf configuration, skipping the backend block in the root tf "
      "configuration");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, lib::Level::kInfo);
  EXPECT_EQ(testing::LogAttr(*line, "source_file_name"), "main.tf");
  EXPECT_EQ(testing::LogAttr(*line, "issue"),
            "backend is only allowed in environments, it is not allowed in root tf configuration");
}

// One locals block with two values comes out as two blocks, each with its own separator, in the
// order written.
TEST(RootFilesTest, EachLocalValueIsABlockOfItsOwn) {
  TempDir dir;
  const Fixture f = Load(dir, "locals {\n  a = 1\n  b = \"x\"\n}\n");
  EXPECT_EQ(Generate(f).locals, "locals {\n  a = 1\n}\n\nlocals {\n  b = \"x\"\n}\n\n");
}

TEST(RootFilesTest, ReferencesAreRewrittenWholeNeverInStringsOrComments) {
  TempDir dir;
  // Written before loading, so that the source ./net exists when the configuration is read.
  dir.Write("net/main.tf", "");
  // Each item of the list is a near miss of another: main2 begins with main, and the data block
  // shares type and name with the resource. module.net is kept at the root under its label, so its
  // reference reads the same afterwards.
  const Fixture f = Load(dir, R"(resource "aws_vpc" "main" {}
resource "aws_vpc" "main2" {}
data "aws_vpc" "main" {}
module "net" {
  source = "./net"
}
output "ids" {
  # aws_vpc.main is wrapped
  value = [aws_vpc.main2.id, aws_vpc.main.id, data.aws_vpc.main.id, module.net.id, "aws_vpc.main"]
}
locals {
  vpc = aws_vpc.main.id
}
provider "aws" {
  region = data.aws_vpc.main.region
}
)");
  const RootFiles files = Generate(f);
  EXPECT_EQ(files.outputs, R"(output "ids" {
  # aws_vpc.main is wrapped
  value = [module.resource_aws_vpc_main2.this.id, module.resource_aws_vpc_main.this.id, module.data_aws_vpc_main.this.id, module.net.id, "aws_vpc.main"]
}

)");
  EXPECT_EQ(files.locals, "locals {\n  vpc = module.resource_aws_vpc_main.this.id\n}\n\n");
  EXPECT_EQ(files.providers,
            "provider \"aws\" {\n  region = module.data_aws_vpc_main.this.region\n}\n\n");
}

// The block exists in the configuration but the index is empty, which separates "no module call"
// from "block not found". Each step must fail with its own wording.
TEST(RootFilesTest, ReferencedBlockWithoutModuleCallFailsWithoutAFile) {
  TempDir dir;
  ScopedTmpDir tmp;
  const Fixture f = Load(dir, R"(resource "a" "b" {}
locals {
  x = a.b.id
}
output "o" {
  value = a.b.id
}
provider "p" {
  x = a.b.id
}
)");
  const ModuleCallIndex empty;
  const Transformer& t = *f.transformer;
  auto locals = t.LocalsBlockTransformer()(f.ctx, empty);
  ASSERT_FALSE(locals);
  EXPECT_EQ(
      locals.error().What(),
      "parent module call metadata not found for parent block resource.a.b for local locals.x");
  auto outputs = t.OutputsTransformer()(f.ctx, empty);
  ASSERT_FALSE(outputs);
  EXPECT_EQ(outputs.error().What(),
            "module call metadata not found for parent block resource.a.b for output output.o");
  auto providers = t.ProviderFileTransformer()(f.ctx, empty);
  ASSERT_FALSE(providers);
  EXPECT_EQ(providers.error().What(),
            "module call metadata not found for parent block resource.a.b for provider provider.p");
  auto moved = t.MovedBlockTransformer()(f.ctx, empty);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().What(),
            "module call metadata resource.a.b not found in blockToModuleIdentifier map");
  EXPECT_EQ(tmp.FileCount(), 0u);
}

// A generated text is parsed before it is written: labels that make no valid reference (here
// ".." and one with a line break) fail the step that generates them, naming the block.
TEST(RootFilesTest, TextThatDoesNotParseFails) {
  // The second label holds an HCL escape, not a line break; parsing turns it into one, which is
  // why the address expected below contains a real line break.
  for (const std::string label : {"..", "a\\nb"}) {
    TempDir dir;
    const Fixture f = Load(dir, "resource \"a\" \"" + label + "\" {}\n");
    auto modules = f.transformer->LocalModulesIndexProvider()(f.ctx);
    ASSERT_FALSE(modules) << label;
    // The address is "resource.a." followed by the label, so the label ".." gives three dots in a
    // row.
    const std::string address = label == ".." ? "resource.a..." : "resource.a.a\nb";
    // Only the beginning is compared; what follows is the detail of the parse error.
    EXPECT_TRUE(modules.error().What().starts_with("failed to modularize block " + address +
                                                   ": generated outputs.tf of block " + address +
                                                   " is not valid HCL: block "))
        << modules.error().What();

    // The modules step has just failed, so the moved step gets an index built by hand in order to
    // reach its own parse check.
    ModuleCallIndex index;
    index[parser::HCLBlockAddress(address)] = ModuleCall("id", "resource_a", {}, {}, {});
    // Created only now, so the count covers the moved step alone.
    ScopedTmpDir tmp;
    auto moved = f.transformer->MovedBlockTransformer()(f.ctx, index);
    ASSERT_FALSE(moved) << label;
    EXPECT_TRUE(moved.error().What().starts_with(
        R"(generated file moved-block-*.tf is not valid HCL: block "moved" at line )"))
        << moved.error().What();
    EXPECT_EQ(tmp.FileCount(), 0u) << label;
  }
}

TEST(RootFilesTest, EveryCallHandsOverANewFileAtItsEnd) {
  TempDir dir;
  const Fixture f = Load(dir, "variable \"v\" {}\n");
  auto first = f.transformer->VariablesTransformer()(f.ctx);
  auto second = f.transformer->VariablesTransformer()(f.ctx);
  ASSERT_TRUE(first && second && first->GetFile() && second->GetFile());
  EXPECT_NE(first->GetFile()->Path(), second->GetFile()->Path());
  EXPECT_EQ(FileText(*first), "variable \"v\" {}\n\n");
  EXPECT_EQ(FileText(*second), FileText(*first));
  // A read of 0 bytes means end of file: the descriptor is handed over standing behind the last
  // byte, so a caller that wants to read through it must seek back first.
  char buf[4];
  EXPECT_EQ(::read(first->GetFile()->Fd(), buf, sizeof buf), 0);
}

// The local module "root" and the data block get no moved block. The resource with count gets a
// single one for the whole resource. The configuration's own block still ends at aws_instance.b,
// and the generated one leads on from there to the wrapped address.
TEST(MovedBlocksTest, ResourcesThenModuleCallsThenTheConfigurationsOwn) {
  TempDir dir;
  dir.Write("a.tf", R"(module "net" {
  source = "hashicorp/consul/aws"
}
moved {
  # keep me
  from = aws_instance.a
  to   = aws_instance.b
}
)");
  dir.Write("local/main.tf", "");
  const Fixture f = Load(dir, R"(module "root" {
  source = "./local"
}
data "d" "x" {}
resource "aws_instance" "b" {
  count = 2
}
)");
  EXPECT_EQ(Generate(f).moved, R"(moved {
  from = aws_instance.b
  to   = module.resource_aws_instance_b.aws_instance.b
}

moved {
  from = module.net
  to   = module.module_net.module.net
}

moved {
  # keep me
  from = aws_instance.a
  to   = aws_instance.b
}

)");
}

}  // namespace
}  // namespace kelvane::transformer
