#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "parser/parser.hpp"
#include "parser/testing_util.hpp"

namespace kelvane::parser {
namespace {

using ::kelvane::parser::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Result<std::shared_ptr<TFConfiguration>> ParseDir(const TempDir& dir,
                                                  std::vector<std::string> env_files = {}) {
  return NewTFParser({WithBaseDirectory(dir.Path()), WithEnvironmentFiles(std::move(env_files))})
      ->Parse(Context());
}

std::vector<std::string> Names(const TFEnvironments& environments) {
  std::vector<std::string> names;
  for (const auto& [name, environment] : environments) names.push_back(name);
  return names;
}

constexpr std::string_view kS3Backend =
    "terraform {\n  backend \"s3\" {\n    bucket = \"b\"\n  }\n}\n";

TEST(EnvironmentsTest, VariableAndBackendFilesMergeByName) {
  TempDir dir;
  dir.Write("main.tf", "variable \"region\" {}\n");
  dir.Write("env/dev.tfvars", "region = \"eu\"\ncount = 2\n");
  dir.Write("env/prod.tfvars", "region = \"us\"\n");
  dir.Write("env/prod_backend.tf", kS3Backend);
  dir.Write("env/stage_backend.tf", kS3Backend);
  dir.Write("env/sub/nested.tfvars", "a = 1\n");
  dir.Write("env/PROD.TFVARS", "a = 1\n");
  auto config = ParseDir(dir);
  ASSERT_TRUE(config) << config.error().What();
  const TFEnvironments& environments = (*config)->GetEnvironments();
  EXPECT_THAT(Names(environments), ElementsAre("dev", "prod", "stage"));

  const TFEnvironment* dev = environments.Find("dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(dev->DoesBackendExist());
  ASSERT_TRUE(dev->Variables);
  EXPECT_EQ(dev->Variables->at("region").Value, nlohmann::json("eu"));
  EXPECT_EQ(base::ExactNumberText(dev->Variables->at("count").Value), "2");
  EXPECT_EQ(dev->TFVarsRawHCL, "region = \"eu\"\ncount = 2\n");

  const TFEnvironment* prod = environments.Find("prod");
  ASSERT_NE(prod, nullptr);
  EXPECT_TRUE(prod->DoesBackendExist());
  EXPECT_EQ(prod->TFBackendRawHCL, kS3Backend);
  ASSERT_TRUE(prod->Variables);

  const TFEnvironment* stage = environments.Find("stage");
  ASSERT_NE(stage, nullptr);
  EXPECT_FALSE(stage->Variables.has_value());
  EXPECT_EQ(stage->TFVarsRawHCL, "");
  EXPECT_TRUE(stage->DoesBackendExist());

  EXPECT_EQ(environments.Find("missing"), nullptr);
  EXPECT_TRUE((*config)->TFEnvironmentsPresent());
}

TEST(EnvironmentsTest, NamedFileReplacesVariablesAndKeepsBackend) {
  TempDir dir;
  dir.Write("main.tf", "");
  dir.Write("env/prod.tfvars", "region = \"us\"\n");
  dir.Write("env/prod_backend.tf", kS3Backend);
  dir.Write("other/prod.tfvars", "zone = \"b\"\n");
  dir.Write("conf/qa.vars", "zone = \"c\"\n");
  auto config = ParseDir(dir, {"other/prod.tfvars", "conf/qa.vars"});
  ASSERT_TRUE(config) << config.error().What();
  const TFEnvironments& environments = (*config)->GetEnvironments();
  EXPECT_THAT(Names(environments), ElementsAre("prod", "qa"));
  const TFEnvironment* prod = environments.Find("prod");
  EXPECT_EQ(prod->TFVarsRawHCL, "zone = \"b\"\n");
  EXPECT_THAT(*prod->Variables, ElementsAre(::testing::Key("zone")));
  EXPECT_EQ(prod->TFBackendRawHCL, kS3Backend);
}

TEST(EnvironmentsTest, FilesWithEmptyNames) {
  TempDir dir;
  dir.Write(".placeholder.tf", "");
  dir.Write("env/.tfvars", "a = 1\n");
  dir.Write("env/_backend.tf", kS3Backend);
  auto config = ParseDir(dir);
  ASSERT_TRUE(config) << config.error().What();
  const TFEnvironment* unnamed = (*config)->GetEnvironments().Find("");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(unnamed->Variables);
  EXPECT_TRUE(unnamed->DoesBackendExist());
}

TEST(EnvironmentsTest, BackendFilesThatDoNotValidateAreSkipped) {
  struct Case {
    std::string content;
    bool accepted;
    std::string reason;
  };
  const Case cases[] = {
      {std::string(kS3Backend), true, ""},
      {"terraform {\n  backend {}\n}\n", false, "backend block must have a exactly one type label"},
      {"terraform {\n  required_version = \"1\"\n}\n", false,
       "no backend or cloud block found in terraform block"},
      {"terraform {\n  cloud \"x\" {}\n}\n", false, "cloud block must not have any labels"},
      {"terraform {\n  cloud {}\n  backend {}\n}\n", true, ""},
      {"locals {\n  a = 1\n}\n", false, "no terraform block found in HCL content"},
      {"terraform {\n", false, "failed to parse HCL: backend.tf:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto valid = ValidateBackendBlock(c.content);
    EXPECT_EQ(valid.has_value(), c.accepted);
    if (!valid) {
      EXPECT_THAT(valid.error().What(), HasSubstr(c.reason));
    }
    TempDir dir;
    dir.Write("main.tf", "");
    dir.Write("env/prod_backend.tf", c.content);
    auto config = ParseDir(dir);
    ASSERT_TRUE(config) << config.error().What();
    EXPECT_EQ((*config)->GetEnvironments().Find("prod") != nullptr, c.accepted);
  }
}

TEST(EnvironmentsTest, HardFailures) {
  struct Case {
    std::function<void(const TempDir&)> setup;
    std::string message;  // a part of the failure, with {0} for the directory
  };
  const Case cases[] = {
      {[](const TempDir& d) { d.Write("env/a.tfvars", "locals {\n  a = 1\n}\n"); },
       "environment file {0}/env/a.tfvars contains unexpected blocks"},
      {[](const TempDir& d) { d.Write("env/a.tfvars", ""); },
       "environment file {0}/env/a.tfvars contains no attributes"},
      {[](const TempDir& d) { d.Write("env/a.tfvars", "a = \n"); },
       "failed to parse HCL file {0}/env/a.tfvars: {0}/env/a.tfvars:"},
      {[](const TempDir& d) { d.Write("env", "not a directory"); },
       "failed to read environment subdirectory {0}/env: open {0}/env: not a directory"},
      {[](const TempDir& d) { d.MakeDir("env/x_backend.tf"); },
       "failed to read backend file {0}/env/x_backend.tf: read {0}/env/x_backend.tf: is a "
       "directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("main.tf", "");
    c.setup(dir);
    auto config = ParseDir(dir);
    ASSERT_FALSE(config);
    EXPECT_THAT(config.error().What(), HasSubstr(fmt::format(fmt::runtime(c.message), dir.Path())));
  }
}

TEST(EnvironmentsTest, NoEnvDirectoryMeansNoEnvironments) {
  TempDir dir;
  dir.Write("main.tf", "");
  auto config = ParseDir(dir);
  ASSERT_TRUE(config) << config.error().What();
  EXPECT_FALSE((*config)->TFEnvironmentsPresent());
}

}  // namespace
}  // namespace kelvane::parser
