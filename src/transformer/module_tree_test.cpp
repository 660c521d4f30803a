#include "transformer/module_tree.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "transformer/local_module.hpp"
#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using testing::TempDir;

const Context ctx;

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

  auto dirs = ModuleTreeDirs(dir.Path("modules/a"), dir.Path());
  ASSERT_TRUE(dirs) << dirs.error().What();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : *dirs) got.emplace_back(d.path, d.placed);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {dir.Path("modules/a"), ""},
                     {dir.Path("modules/_user_data"), "external_modules/_user_data"},
                     {dir.Path("modules/common"), "external_modules/common"},
                     {dir.Path("shared/common"), "external_modules/common-2"},
                 }));

  auto tree = ReadModuleTree(ctx, dir.Path("modules/a"), dir.Path());
  ASSERT_TRUE(tree) << tree.error().What();
  const auto files = testing::FileTexts(tree->files);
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
  auto carried = module.ImportModuleFilesFromDir(ctx, dir.Path("modules/a"), dir.Path(), "module");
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
  auto tree = ReadModuleTree(ctx, dir.Path("m"), dir.Path());
  ASSERT_TRUE(tree) << tree.error().What();
  const auto files = testing::FileTexts(tree->files);
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("main.tf"), "module \"s\" {\n  source = \"./sub\"\n}\n");
}

TEST(ModuleTreeTest, ANameTheModuleUsesIsNotTakenForTheCarriedDirectories) {
  TempDir dir;
  dir.Write("m/main.tf", "module \"x\" {\n  source = \"../x\"\n}\n");
  dir.Write("m/external_modules", "mine\n");
  dir.Write("x/main.tf", "# x\n");
  auto tree = ReadModuleTree(ctx, dir.Path("m"), dir.Path());
  ASSERT_TRUE(tree) << tree.error().What();
  const auto files = testing::FileTexts(tree->files);
  EXPECT_EQ(files.at("external_modules"), "mine\n");
  EXPECT_EQ(files.at("external_modules_2/x/main.tf"), "# x\n");
  EXPECT_EQ(files.at("main.tf"), "module \"x\" {\n  source = \"./external_modules_2/x\"\n}\n");
}

// A module example in a module repository: it calls the repository's root ("../../"), which
// holds the example itself, and the repository and the example hold the state of tools. The
// module gets module code only: no entry whose name begins with a dot at any depth, and the
// example once, as the module's own files.
TEST(ModuleTreeTest, LeavesOutToolStateAndWhatIsAlreadyInTheModule) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("repo/.git/objects/ab/cdef", "history");
  dir.Write("repo/.terraform/providers/aws", "binary");
  dir.Write("repo/.gitignore", ".terraform\n");
  dir.Write("repo/main.tf", "module \"example\" {\n  source = \"./examples/ex\"\n}\n");
  dir.Write("repo/modules/m/main.tf", "variable \"v\" {}\n");
  dir.Write("repo/modules/m/.terraform.lock.hcl", "lock\n");
  dir.Write("repo/examples/other/main.tf", "# other\n");
  dir.Write("repo/examples/.shared/main.tf", "# shared\n");
  dir.Write("repo/examples/ex/main.tf",
            "module \"root\" {\n  source = \"../../\"\n}\n"
            "module \"inner\" {\n  source = \"./.modules/inner\"\n}\n"
            "module \"shared\" {\n  source = \"../.shared\"\n}\n");
  dir.Write("repo/examples/ex/.modules/inner/main.tf", "# inner\n");
  dir.Write("repo/examples/ex/.terraform/modules/modules.json", "{}\n");
  dir.Write("repo/examples/ex/.varnex/import-strategy.json", "{}\n");
  // A file that is not module code: its calls are not followed either.
  dir.Write("repo/examples/ex/.draft.tf", "module \"e\" {\n  source = \"../../../elsewhere\"\n}\n");
  dir.Write("elsewhere/main.tf", "# elsewhere\n");

  auto tree = ReadModuleTree(ctx, dir.Path("repo/examples/ex"), dir.Path());
  ASSERT_TRUE(tree) << tree.error().What();
  std::vector<std::pair<std::string, std::string>> dirs;
  for (const auto& d : tree->dirs) dirs.emplace_back(d.path, d.placed);
  // Directories reached only through tool state are carried under names that are not.
  EXPECT_EQ(dirs, (std::vector<std::pair<std::string, std::string>>{
                      {dir.Path("repo/examples/ex"), ""},
                      {dir.Path("repo"), "external_modules/repo"},
                      {dir.Path("repo/examples/ex/.modules/inner"), "external_modules/inner"},
                      {dir.Path("repo/examples/.shared"), "external_modules/shared"},
                  }));
  EXPECT_EQ(
      testing::FileTexts(tree->files),
      (std::map<std::string, std::string>{
          {"main.tf",
           "module \"root\" {\n  source = \"./external_modules/repo\"\n}\n"
           "module \"inner\" {\n  source = \"./external_modules/inner\"\n}\n"
           "module \"shared\" {\n  source = \"./external_modules/shared\"\n}\n"},
          {"external_modules/repo/main.tf", "module \"example\" {\n  source = \"../..\"\n}\n"},
          {"external_modules/repo/modules/m/main.tf", "variable \"v\" {}\n"},
          {"external_modules/repo/examples/other/main.tf", "# other\n"},
          {"external_modules/inner/main.tf", "# inner\n"},
          {"external_modules/shared/main.tf", "# shared\n"},
      }));
}

// The calls of a ".tf" file and its copy come from one read: a file that changes after its calls
// were found (an editor saving, a checkout) is copied as it was when they were found, never cut
// at offsets that belong to other bytes.
TEST(ModuleTreeTest, AFileThatChangesWhileTheTreeIsReadIsCopiedAsItWasRead) {
  const std::string main_tf =
      "module \"x\" {\n  source = \"../x\"\n}\nmodule \"y\" {\n  source = \"../y\"\n}\n";
  const std::string copied =
      "module \"x\" {\n  source = \"./external_modules/x\"\n}\n"
      "module \"y\" {\n  source = \"./external_modules/y\"\n}\n";
  for (const std::string& changed :
       {std::string(), std::string("# short\n"),
        "module \"z\" {\n  source = \"../somewhere/else/entirely\"\n}\n" + std::string(200, '#')}) {
    TempDir dir;
    dir.Write("m/main.tf", main_tf);
    dir.Write("x/main.tf", "# x\n");
    dir.Write("y/main.tf", "# y\n");
    auto tree = internal::ReadModuleTree(ctx, dir.Path("m"), dir.Path(),
                                         [&] { dir.Write("m/main.tf", changed); });
    ASSERT_TRUE(tree) << tree.error().What();
    EXPECT_EQ(tree->files.at("main.tf").bytes, copied) << changed.size();
  }
}

// A ".tf" file of a used module that does not parse or cannot be read fails the tree, naming
// the file and the cause; a FIFO in its place is no file of the module and is skipped.
TEST(ModuleTreeTest, AModuleFileThatCannotBeReadFailsNamingItAndWhy) {
  TempDir dir;
  dir.Write("m/main.tf", "module \"x\" {\n  source = \"../x\"\n}\n");
  dir.Write("x/main.tf", "module \"y\" {\n");
  auto tree = ReadModuleTree(ctx, dir.Path("m"), dir.Path());
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().What().starts_with("failed to read the module calls of " +
                                              dir.Path("x/main.tf") + ": " + dir.Path("x/main.tf") +
                                              ":1,"))
      << tree.error().What();

  std::filesystem::remove(dir.Path("x/main.tf"));
  ASSERT_EQ(::mkfifo(dir.Path("x/main.tf").c_str(), 0644), 0);
  tree = ReadModuleTree(ctx, dir.Path("m"), dir.Path());
  ASSERT_TRUE(tree) << tree.error().What();
  EXPECT_EQ(testing::FileTexts(tree->files),
            (std::map<std::string, std::string>{
                {"main.tf", "module \"x\" {\n  source = \"./external_modules/x\"\n}\n"}}));
}

}  // namespace
}  // namespace kelvane::transformer
