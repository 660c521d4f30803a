#include "transformer/module_tree.hpp"

#include <gtest/gtest.h>

#include "transformer/local_module.hpp"
#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using testing::TempDir;

// modules/a calls a sibling, which calls another sibling and back into a; a's own sub-module
// calls the first sibling too. Everything a uses must come along, with the calls pointing at
// the copies.
TEST(ModuleTreeTest, CarriesTheDirectoriesOutsideTheModuleThatItsCallsReach) {
  TempDir dir;
  dir.Write("modules/a/main.tf",
            "module \"u\" {\n  source = \"../_user_data\"\n}\n"
            "module \"s\" {\n  source = \"./sub\"\n}\n"
            "module \"gone\" {\n  source = \"../missing\"\n}\n"
            "module \"r\" {\n  source = \"terraform-aws-modules/vpc/aws\"\n}\n");
  dir.Write("modules/a/sub/main.tf", "module \"u\" { source = \"../../_user_data\" }\n");
  dir.Write("modules/a/README.md", "a\n");
  dir.Write("modules/_user_data/main.tf",
            "module \"c\" {\n  source = \"../common//\"\n}\n"
            "module \"back\" {\n  source = \"../a\"\n}\n");
  dir.Write("modules/_user_data/templates/x.tpl", "tpl\n");
  dir.Write("modules/common/x.tf",
            "module \"abs\" {\n  source = \"" + dir.Path("shared/common") + "\"\n}\n");
  dir.Write("shared/common/y.tf", "variable \"v\" {}\n");
  dir.Write("modules/unused/z.tf", "variable \"z\" {}\n");

  auto dirs = ModuleTreeDirs(dir.Path("modules/a"));
  ASSERT_TRUE(dirs) << dirs.error().What();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : *dirs) got.emplace_back(d.path, d.placed);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {dir.Path("modules/a"), ""},
                     {dir.Path("modules/_user_data"), "external_modules/_user_data"},
                     {dir.Path("modules/common"), "external_modules/common"},
                     {dir.Path("shared/common"), "external_modules/common-2"},
                 }));

  auto tree = ReadModuleTree(dir.Path("modules/a"));
  ASSERT_TRUE(tree) << tree.error().What();
  const auto& files = tree->files;
  EXPECT_EQ(
      files,
      (std::map<std::string, std::string>{
          {"README.md", "a\n"},
          {"main.tf",
           "module \"u\" {\n  source = \"./external_modules/_user_data\"\n}\n"
           "module \"s\" {\n  source = \"./sub\"\n}\n"
           "module \"gone\" {\n  source = \"../missing\"\n}\n"
           "module \"r\" {\n  source = \"terraform-aws-modules/vpc/aws\"\n}\n"},
          {"sub/main.tf", "module \"u\" { source = \"../external_modules/_user_data\" }\n"},
          {"external_modules/_user_data/main.tf",
           "module \"c\" {\n  source = \"../common//\"\n}\n"
           "module \"back\" {\n  source = \"../..\"\n}\n"},
          {"external_modules/_user_data/templates/x.tpl", "tpl\n"},
          {"external_modules/common/x.tf", "module \"abs\" {\n  source = \"../common-2\"\n}\n"},
          {"external_modules/common-2/y.tf", "variable \"v\" {}\n"},
      }));

  // The same files, under the prefix of a wrapped module call.
  LocalModule module("m");
  auto carried = module.ImportModuleFilesFromDir(dir.Path("modules/a"), "module");
  ASSERT_TRUE(carried) << carried.error().What();
  EXPECT_EQ(*carried,
            (std::vector<std::string>{dir.Path("modules/_user_data"), dir.Path("modules/common"),
                                      dir.Path("shared/common")}));
  EXPECT_TRUE(module.ExtraFiles().contains("module/external_modules/_user_data/main.tf"));
}

TEST(ModuleTreeTest, AModuleWithoutOutsideCallsIsCopiedAsItIs) {
  TempDir dir;
  dir.Write("m/main.tf", "module \"s\" {\n  source = \"./sub\"\n}\n");
  dir.Write("m/sub/main.tf", "# sub\n");
  dir.Write("m/external_modules", "mine\n");
  auto tree = ReadModuleTree(dir.Path("m"));
  ASSERT_TRUE(tree) << tree.error().What();
  const auto& files = tree->files;
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("main.tf"), "module \"s\" {\n  source = \"./sub\"\n}\n");
}

TEST(ModuleTreeTest, ANameTheModuleUsesIsNotTakenForTheCarriedDirectories) {
  TempDir dir;
  dir.Write("m/main.tf", "module \"x\" {\n  source = \"../x\"\n}\n");
  dir.Write("m/external_modules", "mine\n");
  dir.Write("x/main.tf", "# x\n");
  auto tree = ReadModuleTree(dir.Path("m"));
  ASSERT_TRUE(tree) << tree.error().What();
  const auto& files = tree->files;
  EXPECT_EQ(files.at("external_modules"), "mine\n");
  EXPECT_EQ(files.at("external_modules_2/x/main.tf"), "# x\n");
  EXPECT_EQ(files.at("main.tf"), "module \"x\" {\n  source = \"./external_modules_2/x\"\n}\n");
}

TEST(ModuleTreeTest, AModuleFileThatDoesNotParseFailsNamingIt) {
  TempDir dir;
  dir.Write("m/main.tf", "module \"x\" {\n  source = \"../x\"\n}\n");
  dir.Write("x/main.tf", "module \"y\" {\n");
  auto tree = ReadModuleTree(dir.Path("m"));
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().What().starts_with("failed to read the module calls of " +
                                              dir.Path("x/main.tf") + ": "))
      << tree.error().What();
}

}  // namespace
}  // namespace kelvane::transformer
