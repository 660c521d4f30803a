// The environments step of both versions and the extra-files step.

#include <gtest/gtest.h>

#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using testing::Fixture;
using testing::TempDir;

// Written to main.tf as it stands; the raw string ends with the line break after the last brace,
// which the expected text below also carries.
constexpr char kBackendMain[] = R"(terraform {
  backend "s3" {
    bucket = "b"
  }
}
)";
// Equal to kBackendMain byte for byte: the tests expect the whole terraform block with its final
// line break, not just the nested backend block.
constexpr char kBackendText[] = "terraform {\n  backend \"s3\" {\n    bucket = \"b\"\n  }\n}\n";

// A strategy that sets only the environment meant to receive the root backend; an empty `env`
// stands for a strategy that names none.
strategy::ImportStrategy RootBackendTo(std::string env) {
  strategy::ImportStrategy s;
  s.Version = "v1";
  s.Name = "s";
  s.RootBackend.Env = std::move(env);
  return s;
}

// Runs the step. A failure is recorded and gives an empty map, so the size assertion in each
// caller stops the test before `at` can throw.
parser::TFEnvironments Environments(const Fixture& f) {
  auto envs = f.transformer->EnvironmentsTransformer()(f.ctx);
  EXPECT_TRUE(envs) << envs.error().What();
  return envs ? *envs : parser::TFEnvironments{};
}

TEST(EnvironmentsTest, V4DefaultStrategyCreatesTheDefaultEnvironment) {
  TempDir dir;
  dir.Write("main.tf", kBackendMain);
  const Fixture f = Fixture::Load(dir.Path(), "v4");  // the generated default strategy
  // Installed after the load and before the step, so the step's log line is captured.
  auto logs = testing::LogCapture::Install();
  const parser::TFEnvironments envs = Environments(f);
  ASSERT_EQ(envs.size(), 1u);
  const parser::TFEnvironment& env = envs.at("default");
  EXPECT_EQ(env.Name, "default");
  EXPECT_EQ(env.TFBackendRawHCL, kBackendText);
  EXPECT_FALSE(env.Variables.has_value());
  EXPECT_TRUE(env.TFVarsRawHCL.empty());
  EXPECT_EQ(f.config->GetEnvironments().size(), 1u) << "the configuration's own map changes";
  const lib::Record* line = testing::FindLog(
      *logs,
      "Root backend block found in root tf configuration, assigning root backend to the "
      "environment");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(testing::LogAttr(*line, "env"), "default");
  EXPECT_EQ(testing::LogAttr(*line, "source_file_name"), "main.tf");
}

// The strategy names "prod", which already exists through its tfvars file. The step must fill in
// its backend text, keep its variables and add no second environment.
TEST(EnvironmentsTest, V4OverwritesTheBackendOfAnExistingEnvironmentOnly) {
  TempDir dir;
  // The variable after the terraform block shows that only the block's own text becomes the
  // backend.
  dir.Write("main.tf", kBackendMain + std::string("variable \"size\" {}\n"));
  dir.Write("env/prod.tfvars", "size = 3\n");
  const Fixture f = Fixture::Load(dir.Path(), "v4", RootBackendTo("prod"));
  const parser::TFEnvironments envs = Environments(f);
  ASSERT_EQ(envs.size(), 1u);
  const parser::TFEnvironment& prod = envs.at("prod");
  EXPECT_EQ(prod.TFBackendRawHCL, kBackendText);
  EXPECT_EQ(prod.TFVarsRawHCL, "size = 3\n");
  ASSERT_TRUE(prod.Variables.has_value());
  EXPECT_TRUE(prod.Variables->contains("size"));
}

// Each case withholds one condition of the move: a named environment, a backend block, or version
// v4. With "dev" as the sole environment on disk, a size of 1 also proves that the named but
// absent "prod" is not created.
TEST(EnvironmentsTest, BackendStaysUnmovedWhenNothingAsksForIt) {
  struct Case {
    std::string name;
    bool backend;
    std::string_view version;
    std::string env;
  };
  for (const Case& c : std::vector<Case>{{"v4_no_env_named", true, "v4", ""},
                                         {"v4_no_backend", false, "v4", "prod"},
                                         {"v3_backend", true, "v3", "prod"}}) {
    TempDir dir;
    dir.Write("main.tf", c.backend ? kBackendMain : "variable \"x\" {}\n");
    dir.Write("env/dev.tfvars", "x = 1\n");
    const Fixture f = Fixture::Load(dir.Path(), c.version, RootBackendTo(c.env));
    const parser::TFEnvironments envs = Environments(f);
    ASSERT_EQ(envs.size(), 1u) << c.name;
    EXPECT_TRUE(envs.at("dev").TFBackendRawHCL.empty()) << c.name;
  }
}

// Loads the same directory twice: without include paths the step succeeds with an empty map, and
// with "files" it gives one entry, keyed by its path from the source directory.
TEST(ExtraFilesTest, HandsOverTheIncludeFilesOpen) {
  TempDir dir;
  dir.Write("main.tf", "variable \"x\" {}\n");
  dir.Write("files/a.txt", "a");
  const Fixture without = Fixture::Load(dir.Path(), "v3");
  auto none = without.transformer->ExtraFiles()(without.ctx);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Files.empty());

  const Fixture with = Fixture::Load(dir.Path(), "v3", std::nullopt, {}, {"files"});
  auto files = with.transformer->ExtraFiles()(with.ctx);
  ASSERT_TRUE(files) << files.error().What();
  ASSERT_EQ(files->Files.size(), 1u);
  auto& file = files->Files.at("files/a.txt");
  EXPECT_TRUE(file.IsOpen());
  // A failed read turns into an empty string, which differs from "a" and so fails the test.
  EXPECT_EQ(file.ReadAll().value_or(""), "a");
}

}  // namespace
}  // namespace kelvane::transformer
