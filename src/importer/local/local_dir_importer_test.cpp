/*
 * Runs the importer against a real temporary directory: a test hands a step a lambda that returns
 * prepared data, then reads back what the step left on disk. The fixture makes an importer and
 * calls InitializeIaC, so step tests start with the step and look into the staging directory,
 * while tests of whole runs first drop that importer, because it holds the lock on the same output
 * directory. Whole runs go through NewLocalDirImporter, InitializeIaC, the writes and Finalize,
 * and are judged by the tree beside and inside the output directory. Many checks compare the full
 * error text, so changing a message breaks them. The file-creation mask is shared by the whole
 * process; the fixture sets it and puts it back.
 */
#include "importer/local/local_dir_importer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "base/testing_util.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace {
namespace fs = std::filesystem;
using parser::HCLBlockAddress;

// Reads in binary mode so that "\r\n" comes back unchanged. A file that cannot be opened gives ""
// just as an empty one does, so use fs::exists where the difference matters.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every path below `dir`, relative, with "/" after directories.
std::set<std::string> Tree(const fs::path& dir) {
  // A sorted set makes comparisons independent of the order in which the file system lists
  // entries. The added slash tells an empty directory "env/" from a file "env".
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) rel += "/";
    out.insert(rel);
  }
  return out;
}

// Starts a test with an existing source directory and an importer for out_ that is already
// initialised. out_ itself does not exist at that point; tests that need an earlier output create
// it themselves.
class LocalDirImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::SendJSONTo(nullptr);  // the importer's log lines are not under test here
    source_ = root_ / "src";
    out_ = root_ / "out";
    fs::create_directories(source_);
    // Tests compare exact modes, which depend on the mask: under 022 a file created with 0666
    // becomes 0644, and a directory created with 0755 stays 0755. The old mask is saved before the
    // first ASSERT, since TearDown also runs when SetUp stops at one.
    old_mask_ = ::umask(022);
    auto made = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
    ASSERT_TRUE(made.has_value());
    importer_ = std::move(*made);
    // Without this call WriteDir fails and the steps have nowhere to write.
    ASSERT_TRUE(importer_->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
  }
  void TearDown() override { ::umask(old_mask_); }

  // Where the steps write until Finalize puts it in place of out_.
  fs::path Staged() const { return importer_->WriteDir().value(); }
  // What the steps wrote there: the staging directory's entries but its marker.
  std::set<std::string> StagedTree() const {
    std::set<std::string> tree = Tree(Staged());
    tree.erase(".kelvane-output");
    return tree;
  }

  // Makes the kind of temporary file a step's provider returns, inside root_ so that it shares a
  // file system with the staging directory it is moved into. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  base::TempFile TempWith(std::string_view text) {
    auto file = base::TempFile::CreateIn(root_.string(), "gen-*.tf");
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->Write(text).has_value());
    return std::move(*file);
  }

  Context ctx_;
  // The order of these members matters. root_ is built from tmp_, and since members are destroyed
  // in reverse, importer_ goes first and can still remove its staging directory while the
  // temporary directory exists.
  base::testing::TempDir tmp_;
  fs::path root_{tmp_.Path()}, source_, out_;
  mode_t old_mask_ = 0;
  std::unique_ptr<LocalDirImporter> importer_;
};

TEST(NewLocalDirImporterTest, PathAndSuffix) {
  EXPECT_EQ(NewLocalDirImporter("", "x").error().What(), "localDirPath cannot be empty");
  // Given as a relative path on purpose: the result must be joined to the working directory. The
  // last check relies on there being no entry named "out" there beforehand.
  auto relative = NewLocalDirImporter("out", "project");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ((*relative)->LocalDirPath(), (fs::current_path() / "out").string());
  EXPECT_EQ((*relative)->UniqueSuffix(), base::ShortHash("project"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "out"));
}

TEST_F(LocalDirImporterTest, FinalizeReplacesTheOutputDirectoryWhole) {
  // The fixture's importer holds the lock for out_; while it lives, the InitializeIaC below would
  // be refused.
  importer_.reset();
  fs::create_directories(out_ / "modules" / "old");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next line runs. The marker written next names each entry made here, because an
  // entry it did not name would get the directory refused.
  std::ofstream(out_ / "stale.tf") << "old";
  // An earlier output.
  std::ofstream(out_ / ".kelvane-output")
      << OutputMarkerText({"modules/", "modules/old/", "stale.tf"});
  auto made = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
  ASSERT_TRUE((*made)->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
  const fs::path staged = (*made)->WriteDir().value();
  // Staging is a sibling of out_, so the later look at the whole of root_ would show a leftover of
  // it.
  EXPECT_EQ(staged.parent_path(), root_);
  // Written straight into the staging directory, not by a step. The marker checked after Finalize
  // still lists main.tf, so the list must come from what the directory holds and not only from
  // what the steps recorded.
  std::ofstream(staged / "main.tf") << "new";
  // Until the run is finalized the previous output is untouched.
  EXPECT_EQ(Tree(out_),
            (std::set<std::string>{".kelvane-output", "modules/", "modules/old/", "stale.tf"}));
  ASSERT_TRUE((*made)->Finalize(ctx_));
  EXPECT_EQ(Tree(out_), (std::set<std::string>{".kelvane-output", "main.tf"}));
  EXPECT_EQ(ReadText(out_ / ".kelvane-output"), OutputMarkerText({"main.tf"}));
  EXPECT_EQ(fs::status(out_).permissions(), fs::perms(0755));
  // The arrow reaches the unique_ptr inside the Result, so this destroys the importer, whereas
  // (*made)-> calls the importer's own methods. The run must be over before root_ is checked and
  // before the next import can take the lock.
  made->reset();
  // Nothing of the run is left beside the output directory.
  EXPECT_EQ(Tree(root_),
            (std::set<std::string>{"out/", "out/.kelvane-output", "out/main.tf", "src/"}));

  // Without the wipe the new output starts as a copy of the previous one.
  auto keeping = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
  ASSERT_TRUE((*keeping)->InitializeIaC(ctx_, NewInitIaCOpts({})));
  std::ofstream((*keeping)->WriteDir().value() / "added.tf") << "added";
  ASSERT_TRUE((*keeping)->Finalize(ctx_));
  EXPECT_EQ(Tree(out_), (std::set<std::string>{".kelvane-output", "added.tf", "main.tf"}));
  // This run wrote only added.tf, so main.tf and its text can only have come from the previous
  // output.
  EXPECT_EQ(ReadText(out_ / "main.tf"), "new");
  keeping->reset();

  // Neither "a" nor "a/b" exists, so the run has to create the parents as well. No step runs,
  // which leaves the marker as the only entry.
  const fs::path nested = root_ / "a" / "b" / "c";
  auto fresh = NewLocalDirImporter(nested.string(), "src", {{"source directory", source_}});
  ASSERT_TRUE((*fresh)->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
  ASSERT_TRUE((*fresh)->Finalize(ctx_));
  EXPECT_EQ(fs::status(nested).permissions(), fs::perms(0755));
  EXPECT_EQ(Tree(nested), std::set<std::string>{".kelvane-output"});
}

TEST_F(LocalDirImporterTest, AFailedRunKeepsThePreviousOutput) {
  importer_.reset();
  fs::create_directories(out_);
  std::ofstream(out_ / "main.tf") << "previous";
  std::ofstream(out_ / ".kelvane-output") << OutputMarkerText({"main.tf"});
  {
    // The inner block ends the run by destroying both importers; the checks after it expect the
    // staging directory and the lock file to be gone.
    auto made = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
    ASSERT_TRUE((*made)->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
    std::ofstream((*made)->WriteDir().value() / "main.tf") << "half written";
    // A second import into the same directory is refused while this one runs.
    auto second = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
    // Making the second importer succeeds; the lock is met only in InitializeIaC. Its file lies
    // beside the output directory and is named after it: "out" gives ".out.kelvane-lock".
    auto refused = (*second)->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().What(), "another import into " + out_.string() +
                                          " is running (it holds the lock " +
                                          (root_ / ".out.kelvane-lock").string() + ")");
    // The run ends without Finalize, as after a failing step.
  }
  EXPECT_EQ(ReadText(out_ / "main.tf"), "previous");
  EXPECT_EQ(Tree(root_),
            (std::set<std::string>{"out/", "out/.kelvane-output", "out/main.tf", "src/"}));

  // Cancelled before it is put in place, a complete run keeps the previous output too.
  auto made = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
  ASSERT_TRUE((*made)->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
  Context cancelled;
  cancelled.Cancel();
  // This run wiped and wrote no main.tf, so a swap that went through would leave out_ without the
  // file, and the read below would give "" instead of "previous".
  EXPECT_FALSE((*made)->Finalize(cancelled).has_value());
  made->reset();
  EXPECT_EQ(ReadText(out_ / "main.tf"), "previous");
  EXPECT_EQ(Tree(root_),
            (std::set<std::string>{"out/", "out/.kelvane-output", "out/main.tf", "src/"}));
}

// A run killed with SIGKILL leaves its staging directory behind, marked as an unfinished
// output; the next run into the same output directory removes it, and nothing else beside the
// output: not a directory of another name, nor one of that name that is not marked as an
// import's (what a run killed in the middle of its swap leaves is for output_staging_test.cpp).
TEST_F(LocalDirImporterTest, TheNextRunRemovesStagingDirectoriesOfKilledRuns) {
  importer_.reset();
  // All four hold files, but only the first gets the unfinished marker below. The other three must
  // survive with their contents.
  for (const char* name : {".out.kelvane-staging-0a1b2c", ".out.kelvane-staging-mine",
                           ".other.kelvane-staging-0a1b2c", ".out.kelvane-staging-3d4e5f"}) {
    fs::create_directories(root_ / name / "modules");
    std::ofstream(root_ / name / "main.tf") << "left";
  }
  std::ofstream(root_ / ".out.kelvane-staging-0a1b2c" / ".kelvane-output")
      << kUnfinishedOutputMarkerText;
  // An empty directory with a staging name is removed even without a marker. A run killed after
  // making its directory but before writing the marker leaves just that.
  fs::create_directories(root_ / ".out.kelvane-staging-000000");
  auto made = NewLocalDirImporter(out_.string(), "src", {{"source directory", source_}});
  ASSERT_TRUE((*made)->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
  // Checked right after InitializeIaC, without Finalize: the clearing up belongs to the start of a
  // run.
  EXPECT_FALSE(fs::exists(root_ / ".out.kelvane-staging-0a1b2c"));
  EXPECT_FALSE(fs::exists(root_ / ".out.kelvane-staging-000000"));
  for (const char* kept : {".out.kelvane-staging-mine", ".other.kelvane-staging-0a1b2c",
                           ".out.kelvane-staging-3d4e5f"}) {
    EXPECT_EQ(ReadText(root_ / kept / "main.tf"), "left") << kept;
  }
}

TEST_F(LocalDirImporterTest, StepsBeforeInitializeWriteNothing) {
  // Uses an output path of its own, so the fixture's lock plays no part. The step must fail
  // although its provider succeeds and has no environments to write.
  auto made = NewLocalDirImporter((root_ / "other").string(), "src", {});
  auto result = (*made)->ConfigureEnvironments(
      ctx_, [](const Context&) -> Result<parser::TFEnvironments> { return {}; });
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(root_ / "other"));
}

TEST_F(LocalDirImporterTest, PublishWritesModulesAndRecordsTheirSources) {
  auto vpc = std::make_shared<transformer::LocalModule>("resource.aws_vpc.main");
  vpc->MainTF() = "resource \"aws_vpc\" \"main\" {}\n";
  vpc->AddExtraFile("files/script.sh", "echo hi\n");
  auto net = std::make_shared<transformer::LocalModule>("network");
  net->AddExtraFile("main.tf", "# network\n");
  transformer::LocalModulesIndex index;
  // The index maps a module's name to the module and the blocks bound to it. The second module is
  // bound to two blocks, so two modules give two directories but three entries for the module
  // calls.
  index.emplace(vpc->Name(),
                transformer::LocalModuleRef(vpc, {HCLBlockAddress("resource.aws_vpc.main")}));
  index.emplace(net->Name(), transformer::LocalModuleRef(
                                 net, {HCLBlockAddress("module.a"), HCLBlockAddress("module.b")}));
  ASSERT_TRUE(importer_->PublishLocalModules(
      ctx_, [&](const Context&) -> Result<transformer::LocalModulesIndex> { return index; }));

  const std::string suffix = importer_->UniqueSuffix();
  // The dots of the name stay as they are and the suffix follows after one more, giving
  // "resource.aws_vpc.main.<suffix>".
  const fs::path vpc_dir = Staged() / "modules" / ("resource.aws_vpc.main." + suffix);
  EXPECT_EQ(ReadText(vpc_dir / "main.tf"), "resource \"aws_vpc\" \"main\" {}\n");
  EXPECT_EQ(ReadText(vpc_dir / "files" / "script.sh"), "echo hi\n");
  EXPECT_EQ(fs::status(vpc_dir / "files" / "script.sh").permissions(), fs::perms(0644));
  EXPECT_EQ(ReadText(Staged() / "modules" / ("network." + suffix) / "main.tf"), "# network\n");

  // The module calls step sees one module per bound block.
  transformer::BlockToModuleCallMetadata seen;
  // Must follow PublishLocalModules on the same importer, which is where the metadata passed to
  // this provider is gathered. The lambda keeps a copy for the checks and returns no calls.
  ASSERT_TRUE(importer_->ConfigureModuleCalls(
      ctx_,
      [&](const Context&, const transformer::BlockToModuleCallMetadata& meta)
          -> Result<transformer::ModuleCallIndex> {
        seen = meta;
        return transformer::ModuleCallIndex{};
      }));
  ASSERT_EQ(seen.size(), 3u);
  // The id comes from the block address with its dots turned into underscores, not from the module
  // name: the module "network" is called as "module_b" for the block "module.b".
  EXPECT_EQ(seen.at(HCLBlockAddress("resource.aws_vpc.main")).Id(), "resource_aws_vpc_main");
  EXPECT_EQ(seen.at(HCLBlockAddress("module.b")).Id(), "module_b");
  EXPECT_EQ(ReadText(Staged() / "main.tf"), "");
}

TEST_F(LocalDirImporterTest, PublishRefusesModulePathsLeavingTheOutputBeforeWriting) {
  auto good = std::make_shared<transformer::LocalModule>("resource.a.b");
  good->MainTF() = "x";
  auto escaping_file = std::make_shared<transformer::LocalModule>("data.a.b");
  escaping_file->AddExtraFile("../../../../evil.tf", "x");
  // Below modules/ this goes into "resource.a.", out again, then out of modules/, ending at
  // "x.<suffix>" directly in the staging directory. That is still inside the output, yet it is
  // refused.
  auto escaping_name = std::make_shared<transformer::LocalModule>("resource.a./../../x");
  escaping_name->MainTF() = "x";
  for (const auto& bad : {escaping_file, escaping_name}) {
    // Starts the staging directory afresh, so the second case does not see what the first one
    // left.
    ASSERT_TRUE(importer_->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
    transformer::LocalModulesIndex index;
    index.emplace(good->Name(),
                  transformer::LocalModuleRef(good, {HCLBlockAddress("resource.a.b")}));
    index.emplace(bad->Name(), transformer::LocalModuleRef(bad, {HCLBlockAddress("x")}));
    auto result = importer_->PublishLocalModules(
        ctx_, [&](const Context&) -> Result<transformer::LocalModulesIndex> { return index; });
    ASSERT_FALSE(result.has_value()) << bad->Name();
    // The valid module is missing as well: all paths are checked before the first module is
    // written. The modules directory itself is made before that check.
    EXPECT_EQ(StagedTree(), std::set<std::string>{"modules/"}) << result.error().What();
  }
  EXPECT_FALSE(fs::exists(root_ / "evil.tf"));
}

TEST_F(LocalDirImporterTest, AFailedModuleAmongManyIsTheFirstInOrderAndLeavesNoStaging) {
  // Two kinds of failure in the middle of writing: a directory name longer than a file name
  // may be, and a file path that runs through a file of the same module.
  transformer::LocalModulesIndex index;
  for (int i = 0; i < 300; ++i) {
    std::string name = "resource.r." + std::to_string(i);
    // With i below 300 this pads 35, 105, 175 and 245, and the branch below picks 50, 120, 190 and
    // 260, so each kind of failure occurs four times among sound modules.
    if (i % 70 == 35) name += std::string(300, 'x');
    auto module = std::make_shared<transformer::LocalModule>(name);
    module->MainTF() = "# " + name + "\n";
    if (i % 70 == 50) {
      module->AddExtraFile("a", "file");
      module->AddExtraFile("a/b", "below a file");
    }
    index.emplace(name, transformer::LocalModuleRef(module, {HCLBlockAddress(name)}));
  }
  // What a loop over the index that stops at its first failure reports.
  const auto first_failure = [&](const fs::path& staged) {
    // Walks the index in its own order, so the expected failure follows whatever order the
    // container has. Padded names are known by their length, and the other kind by its two extra
    // files, which do not include main.tf.
    for (const auto& [name, module] : index) {
      const fs::path dir = staged / "modules" / (name + "." + importer_->UniqueSuffix());
      if (name.size() > 255) {
        return "failed to create module directory " + dir.string() + ": mkdir " + dir.string() +
               ": " + base::ErrnoReason(ENAMETOOLONG);
      }
      if (module.Module().ExtraFiles().size() == 2) {
        const std::string file = (dir / "a").string();
        return "failed to create directory " + file + ": mkdir " + file + ": " +
               base::ErrnoReason(ENOTDIR);
      }
    }
    return std::string();
  };
  // Repeated so that a report depending on timing has a chance to differ. The staging path is
  // asked for again each time because it is part of the expected message.
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(importer_->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
    const fs::path staged = Staged();
    auto result = importer_->PublishLocalModules(
        ctx_, [&](const Context&) -> Result<transformer::LocalModulesIndex> { return index; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().What(), first_failure(staged));
    EXPECT_TRUE(fs::exists(staged / "modules"));
  }
  // A failed step leaves the staging directory in place, as just checked; destroying the importer
  // removes it. No out/ remains either, since Finalize never ran.
  importer_.reset();
  EXPECT_EQ(Tree(root_), std::set<std::string>{"src/"});
}

// Each step puts its own prefix before the provider's text, which tells the user which step
// failed. The outputs step gets as far as its provider without a module calls step before it.
TEST_F(LocalDirImporterTest, StepFunctionFailuresAreWrapped) {
  const auto broken = [](const Context&) -> Result<transformer::LocalModulesIndex> {
    return Fail("boom");
  };
  EXPECT_EQ(importer_->PublishLocalModules(ctx_, broken).error().What(),
            "failed to get local modules index: boom");
  EXPECT_EQ(importer_
                ->ConfigureOutputs(ctx_,
                                   [](const Context&, const transformer::ModuleCallIndex&)
                                       -> Result<transformer::Outputs> { return Fail("boom"); })
                .error()
                .What(),
            "error transforming outputs: boom");
  EXPECT_EQ(
      importer_
          ->IncludeFiles(
              ctx_, [](const Context&) -> Result<transformer::ExtraFiles> { return Fail("boom"); })
          .error()
          .What(),
      "error transforming extra files: boom");
}

TEST_F(LocalDirImporterTest, RootFilesAreMovedInOrSkipped) {
  base::TempFile vars = TempWith("variable \"a\" {}\n\n");
  // Copied now because the provider moves the file away, after which vars can no longer be asked
  // for its path.
  const std::string temp_path = vars.Path();
  ASSERT_TRUE(
      importer_->ConfigureVariables(ctx_, [&](const Context&) -> Result<transformer::Variables> {
        // Hands ownership of the temporary file to the step, so this provider can be called only
        // once.
        return transformer::Variables(std::move(vars));
      }));
  EXPECT_FALSE(fs::exists(temp_path));
  EXPECT_EQ(ReadText(Staged() / "variables.tf"), "variable \"a\" {}\n\n");
  // Moved in, it has the mode of every other output file (0666 under the mask 022).
  EXPECT_EQ(fs::status(Staged() / "variables.tf").permissions(), fs::perms(0644));

  base::TempFile moved = TempWith("moved {}\n\n");
  ASSERT_TRUE(importer_->ConfigureMovedBlocks(
      ctx_,
      [&](const Context&, const transformer::ModuleCallIndex&) -> Result<transformer::MovedBlock> {
        return transformer::MovedBlock(std::move(moved));
      }));
  EXPECT_EQ(ReadText(Staged() / "moved-blocks.tf"), "moved {}\n\n");

  ASSERT_TRUE(importer_->ConfigureTerraformBlocks(
      ctx_, [](const Context&) -> Result<transformer::TerraformBlocksFile> {
        // A result made by default carries no file. The step still succeeds and leaves no empty
        // file behind.
        return transformer::TerraformBlocksFile{};
      }));
  EXPECT_FALSE(fs::exists(Staged() / "terraform-blocks.tf"));

  // A target that cannot be replaced fails with the step's rename message.
  fs::create_directories(Staged() / "outputs.tf" / "blocker");
  // A file cannot be renamed over a directory, so the directory just made at outputs.tf blocks the
  // move even when the tests run as root, where taking away permissions would not.
  base::TempFile outputs = TempWith("output \"x\" {}\n");
  auto failed = importer_->ConfigureOutputs(
      ctx_,
      [&](const Context&, const transformer::ModuleCallIndex&) -> Result<transformer::Outputs> {
        return transformer::Outputs(std::move(outputs));
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().What().starts_with("error renaming outputs file: "))
      << failed.error().What();
}

// The two texts have the same type, so mind the order: variables first, then backend. An empty
// text means that file is not written.
parser::TFEnvironment Env(std::string name, std::string vars, std::string backend) {
  parser::TFEnvironment env;
  env.Name = std::move(name);
  env.TFVarsRawHCL = std::move(vars);
  env.TFBackendRawHCL = std::move(backend);
  return env;
}

TEST_F(LocalDirImporterTest, EnvironmentFilesAreWrittenByteForByte) {
  parser::TFEnvironments envs;
  // The "\r\n" shows that line endings pass through untranslated.
  envs["dev"] = Env("dev", "region = \"a\"\r\n", "terraform {}\n");
  envs["prod"] = Env("prod", "region = \"b\"\n", "");
  envs["stage"] = Env("stage", "", "terraform { backend \"s3\" {} }\n");
  envs["empty"] = Env("empty", "", "");
  ASSERT_TRUE(importer_->ConfigureEnvironments(
      ctx_, [&](const Context&) -> Result<parser::TFEnvironments> { return envs; }));
  // Four environments give four files: two for dev, one each for prod and stage, and none for the
  // one whose texts are both empty.
  EXPECT_EQ(StagedTree(), (std::set<std::string>{"env/", "env/dev.tfvars", "env/dev_backend.tf",
                                                 "env/prod.tfvars", "env/stage_backend.tf"}));
  EXPECT_EQ(ReadText(Staged() / "env" / "dev.tfvars"), "region = \"a\"\r\n");
  EXPECT_EQ(ReadText(Staged() / "env" / "stage_backend.tf"), "terraform { backend \"s3\" {} }\n");
}

TEST_F(LocalDirImporterTest, EnvironmentNamesLeavingEnvAreRefusedBeforeWriting) {
  parser::TFEnvironments envs;
  envs["a"] = Env("a", "x = 1\n", "");
  // The map key is harmless and only Name leads outside, so the file path must be built from Name.
  // From env/ in the staging directory it would reach root_ / "escape.tfvars".
  envs["z"] = Env("../../escape", "x = 1\n", "");
  auto result = importer_->ConfigureEnvironments(
      ctx_, [&](const Context&) -> Result<parser::TFEnvironments> { return envs; });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().What().find("../../escape"), std::string::npos);
  // The valid environment "a" has a text but no file: the names are checked before the first
  // write, though env/ is created earlier.
  EXPECT_EQ(StagedTree(), std::set<std::string>{"env/"});
  EXPECT_FALSE(fs::exists(root_ / "escape.tfvars"));
}

TEST_F(LocalDirImporterTest, ExtraFilesAreCopiedAndClosed) {
  fs::create_directories(source_ / "scripts");
  std::ofstream(source_ / "scripts" / "init.sh") << "#!/bin/sh\n";
  std::ofstream(source_ / ".terraform-version") << "1.6.0\n";
  std::ofstream(source_ / "main.tf") << "# replaces\n";
  // Put there by the test and not by a step, so it is not among the generated paths and the extra
  // file may replace it. A file recorded by a step would make IncludeFiles fail.
  std::ofstream(Staged() / "main.tf") << "module {}\n";

  transformer::ExtraFiles extra;
  for (const char* rel : {"scripts/init.sh", ".terraform-version", "main.tf"}) {
    auto opened = parser::ExtraFile::Open((source_ / rel).string());
    ASSERT_TRUE(opened.has_value());
    extra.Files.emplace(rel, std::move(*opened));
  }
  ASSERT_TRUE(importer_->IncludeFiles(
      ctx_, [&](const Context&) -> Result<transformer::ExtraFiles> { return std::move(extra); }));
  EXPECT_EQ(ReadText(Staged() / "scripts" / "init.sh"), "#!/bin/sh\n");
  EXPECT_EQ(ReadText(Staged() / ".terraform-version"), "1.6.0\n");
  EXPECT_EQ(ReadText(Staged() / "main.tf"), "# replaces\n");
}

// Extra files are copied side by side, yet a failure is the one a copy in order meets first;
// targets that lie one below another are copied in order.
TEST_F(LocalDirImporterTest, ExtraFileFailuresAreTheFirstInOrder) {
  std::ofstream(source_ / "a.txt") << "a";
  struct Case {
    std::vector<std::string> rels;
    // Plain files placed in the staging directory where a target needs a directory.
    std::vector<std::string> files_in_the_way;
    std::string failed;  // the target that fails, below the staging directory
    std::string blocker;
    std::string not_reached;  // "" or a target that a copy in order never reaches
  };
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back(fmt::format("f{:03}.txt", i));
  // Both targets fail because "m" and "z" are files, and "m/x.txt" comes first in order. The
  // hundred files ahead of them keep the copying busy.
  many.insert(many.end(), {"m/x.txt", "z/x.txt"});
  // Files that directories of other files would run through.
  std::vector<std::string> nested;
  for (int i = 0; i < 50; ++i) {
    nested.push_back(fmt::format("d{:02}", i));
    nested.push_back(fmt::format("d{:02}/b/c", i));
  }
  // In the nested case d00 is copied as a file, then "d00/b/c" needs a directory of that name and
  // fails, so d01 must not appear. The first case leaves not_reached empty, because copies made
  // side by side may have got past the failure.
  const std::vector<Case> cases = {
      {many, {"m", "z"}, "m/x.txt", "m", ""},
      {nested, {}, "d00/b/c", "d00", "d01"},
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 3; ++run) {
      ASSERT_TRUE(importer_->InitializeIaC(ctx_, NewInitIaCOpts({WithWipeExistingIaC(true)})));
      // Has to come after InitializeIaC, which begins with an empty staging directory.
      for (const std::string& name : c.files_in_the_way) std::ofstream(Staged() / name) << "x";
      transformer::ExtraFiles extra;
      for (const std::string& rel : c.rels) {
        // Opened once per target, since each entry takes over its own open file; the contents do
        // not matter here.
        auto opened = parser::ExtraFile::Open((source_ / "a.txt").string());
        ASSERT_TRUE(opened.has_value());
        extra.Files.emplace(rel, std::move(*opened));
      }
      auto result = importer_->IncludeFiles(
          ctx_,
          [&](const Context&) -> Result<transformer::ExtraFiles> { return std::move(extra); });
      ASSERT_FALSE(result.has_value());
      const fs::path target = Staged() / c.failed;
      // The message names the full target but the mkdir that failed: for "d00/b/c" that is d00,
      // the first part that is not a directory, and not the parent "d00/b".
      EXPECT_EQ(result.error().What(), "error creating directory for extra file " +
                                           target.string() + ": mkdir " +
                                           (Staged() / c.blocker).string() + ": not a directory");
      if (!c.not_reached.empty()) {
        EXPECT_FALSE(fs::exists(Staged() / c.not_reached));
      }
    }
  }
}

TEST_F(LocalDirImporterTest, ExtraFilesLeavingTheOutputAreRefusedBeforeCopying) {
  std::ofstream(source_ / "a.txt") << "a";
  transformer::ExtraFiles extra;
  // The first target is valid and must not be copied either. The second, taken from the staging
  // directory, would land at root_ / "outside.txt".
  for (const char* rel : {"a.txt", "../outside.txt"}) {
    auto opened = parser::ExtraFile::Open((source_ / "a.txt").string());
    extra.Files.emplace(rel, std::move(*opened));
  }
  auto result = importer_->IncludeFiles(
      ctx_, [&](const Context&) -> Result<transformer::ExtraFiles> { return std::move(extra); });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().What().find("../outside.txt"), std::string::npos);
  EXPECT_TRUE(StagedTree().empty());
  EXPECT_FALSE(fs::exists(root_ / "outside.txt"));
}

// The output marker, which tells a later import that the directory is an output, is the
// import's own: an extra file of that name is refused.
TEST_F(LocalDirImporterTest, AnExtraFileNeverReplacesTheOutputMarker) {
  std::ofstream(source_ / ".kelvane-output") << "mine";
  transformer::ExtraFiles extra;
  auto opened = parser::ExtraFile::Open((source_ / ".kelvane-output").string());
  ASSERT_TRUE(opened.has_value());
  // Refused although no step has run on this importer, so the marker's name is protected from the
  // start and not only once something is recorded.
  extra.Files.emplace(".kelvane-output", std::move(*opened));
  auto result = importer_->IncludeFiles(
      ctx_, [&](const Context&) -> Result<transformer::ExtraFiles> { return std::move(extra); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().What(),
            "extra file .kelvane-output would replace the generated .kelvane-output of the import");
  EXPECT_TRUE(StagedTree().empty());
}

TEST_F(LocalDirImporterTest, NoMetadata) {
  auto metadata = importer_->FetchRelevantMetadata(ctx_);
  // The outer value says the call succeeded; the empty optional inside says there is no metadata
  // to report.
  ASSERT_TRUE(metadata.has_value());
  EXPECT_FALSE(metadata->has_value());
}

}  // namespace
}  // namespace kelvane::importer::local
