// Every module directory of the shared corpus goes through every step under both versions, and
// every .tf text that comes out parses.

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "hcl/parser.hpp"
#include "tests/support/shared_data.hpp"
#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

// A directory with several .tf files is inserted once, and the set's sorted order makes the run
// independent of the order in which the file system lists entries.
std::set<std::string> ModuleDirectories() {
  std::set<std::string> dirs;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(kelvane::testing::CorpusDir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".tf") {
      dirs.insert(entry.path().parent_path().string());
    }
  }
  return dirs;
}

void ExpectParses(const std::string& where, std::string_view text) {
  const hcl::ParseResult parsed = hcl::ParseConfig(std::string(text), where);
  EXPECT_FALSE(parsed.diagnostics.HasErrors()) << where << ": " << parsed.diagnostics.String();
}

template <typename Record>
void ExpectFileParses(const std::string& where, const Result<Record>& record) {
  // The assertion leaves only this helper, so after one failed step TransformDirectory still goes
  // on to the next ones.
  ASSERT_TRUE(record) << where << ": " << record.error().What();
  ExpectParses(where, testing::FileText(*record));
}

// Runs one directory through the steps in dependency order. The label with directory and version
// goes into the failure messages, as the same directory is run once per version.
void TransformDirectory(const std::string& dir, std::string_view version) {
  const std::string where = dir + " (" + std::string(version) + ")";
  testing::Fixture f = testing::Fixture::Load(dir, version);
  ASSERT_TRUE(f.transformer) << where;
  auto local = f.transformer->LocalModulesIndexProvider()(f.ctx);
  ASSERT_TRUE(local) << where << ": " << local.error().What();
  for (const auto& [name, ref] : *local) {
    // Each local module must also encode as a blob, besides having .tf files that parse.
    ASSERT_TRUE(ref.Base64EncodedBlob()) << where << " " << name;
    for (const auto& [path, bytes] : testing::FileTexts(ref.RelPathToFiles())) {
      if (path.ends_with(".tf")) ExpectParses(where + " " + name + "/" + path, bytes);
    }
  }
  // The index made here is an input of the locals, moved, outputs and providers steps below, so
  // nothing can continue without it.
  auto index = f.transformer->RootModuleCallsTransformer()(f.ctx, f.Metadata());
  ASSERT_TRUE(index) << where << ": " << index.error().What();
  const Transformer& t = *f.transformer;
  ExpectFileParses(where + " variables", t.VariablesTransformer()(f.ctx));
  ExpectFileParses(where + " locals", t.LocalsBlockTransformer()(f.ctx, *index));
  ExpectFileParses(where + " moved", t.MovedBlockTransformer()(f.ctx, *index));
  ExpectFileParses(where + " outputs", t.OutputsTransformer()(f.ctx, *index));
  ExpectFileParses(where + " providers", t.ProviderFileTransformer()(f.ctx, *index));
  ExpectFileParses(where + " terraform", t.TerraformBlocksTransformer()(f.ctx));
  // Only success is checked for the environments; their texts are not parsed.
  EXPECT_TRUE(t.EnvironmentsTransformer()(f.ctx)) << where;
}

TEST(CorpusTest, EveryModuleDirectoryTransformsIntoParsableTexts) {
  KELVANE_REQUIRE_SHARED();
  const std::set<std::string> dirs = ModuleDirectories();
  // With no directories the loop would pass without testing anything.
  ASSERT_FALSE(dirs.empty());
  for (const std::string& dir : dirs) {
    for (std::string_view version : {kTransformerV3, kTransformerV4}) {
      TransformDirectory(dir, version);
    }
  }
}

}  // namespace
}  // namespace kelvane::transformer
