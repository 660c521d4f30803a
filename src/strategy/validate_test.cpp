/*
 * Tests the generated strategies and the validation of edited ones against small Terraform
 * directories written to a temporary place and parsed for real. The GenerateTest cases compare the
 * JSON or the fields of a fresh strategy and then require it to validate. The ValidateTest cases
 * mostly start from a valid generated strategy, change a few fields and compare the resulting
 * message, including the count line and the order of the findings.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/identifier.hpp"
#include "lib/problems.hpp"
#include "parser/parser.hpp"
#include "parser/testing_util.hpp"
#include "strategy/import_strategy.hpp"

namespace kelvane::strategy {
namespace {

using parser::HCLBlockAddress;
using parser::testing::TempDir;

constexpr std::string_view kModules = R"(
module "net" {
  source = "./modules/net"
}
module "vpc" {
  source  = "terraform-aws-modules/vpc/aws"
  version = "5.0.0"
}
module "up" {
  source = "../shared/up"
}
module "git" {
  source = "git::https://example.com/mods.git//x"
}
resource "aws_s3_bucket" "logs" {}
)";

constexpr std::string_view kBackend = R"(
terraform {
  required_version = ">= 1.5"
  backend "s3" {
    bucket = "state"
  }
}
)";

// A parse failure is recorded with its message and gives a null pointer, so callers must assert on
// the result before they dereference it.
std::shared_ptr<parser::TFConfiguration> ParseDir(const TempDir& dir) {
  auto config = parser::NewTFParser({parser::WithBaseDirectory(dir.Path())})->Parse(Context());
  EXPECT_TRUE(config) << config.error().What();
  return config ? *config : nullptr;
}

// Turns success into the word "valid", so that passing and failing cases can share one table and
// one string comparison.
std::string Findings(const Result<void>& result) {
  return result ? std::string("valid") : result.error().What();
}

// A sequence of draws that also records the bounds it was asked for.
struct ScriptedRandom {
  std::vector<int64_t> draws;
  std::vector<int64_t> bounds;
  // The returned function captures this object by pointer, so the ScriptedRandom must stay in
  // place and outlive every use of it.
  RandomIntSource Source() {
    return [this](int64_t bound) {
      bounds.push_back(bound);
      // The bound was pushed just before, so the size less one is the index of this call: the
      // first call reads draws[0]. Asking for more draws than were scripted makes at() throw.
      int64_t next = draws.at(bounds.size() - 1);
      return next;
    };
  }
};

TEST(GenerateTest, WithoutModuleCallsOrBackend) {
  TempDir dir;
  dir.Write("main.tf", "resource \"aws_s3_bucket\" \"b\" {}\n");
  auto config = ParseDir(dir);
  ASSERT_TRUE(config);
  // With no module calls the assignments are present but empty, and with no backend block the env
  // stays empty; both are valid for this configuration.
  ImportStrategy s = NewLocalModulesAtRootRemoteModulesNestedStrategy(Context(), *config);
  EXPECT_EQ(s.ToJson(),
            "{\n  \"version\": \"v1\",\n  \"name\": "
            "\"local-modules-at-root-remote-modules-nested\",\n  \"assignments\": {},\n"
            "  \"root_backend\": {\n    \"env\": \"\"\n  }\n}");
  EXPECT_EQ(Findings(s.Validate(Context(), *config)), "valid");
}

TEST(GenerateTest, LocalModulesAtRootRemoteModulesNested) {
  TempDir dir;
  dir.Write("a.tf", kModules);
  dir.Write("b.tf", kBackend);
  auto config = ParseDir(dir);
  ASSERT_TRUE(config);
  ImportStrategy s = NewLocalModulesAtRootRemoteModulesNestedStrategy(Context(), *config);
  // The JSON lists the keys in byte order (git, net, up, vpc), not in the file's order. The
  // sources "./modules/net" and "../shared/up" are local and go to the root; the registry and git
  // sources do not. The backend block in b.tf is what turns the env into "default".
  EXPECT_EQ(s.ToJson(), R"({
  "version": "v1",
  "name": "local-modules-at-root-remote-modules-nested",
  "assignments": {
    "module.git": {
      "root": false
    },
    "module.net": {
      "root": true
    },
    "module.up": {
      "root": true
    },
    "module.vpc": {
      "root": false
    }
  },
  "root_backend": {
    "env": "default"
  }
})");
  EXPECT_EQ(Findings(s.Validate(Context(), *config)), "valid");
}

TEST(GenerateTest, RandomStrategyDrawsTheNameThenOneCoinPerModuleCall) {
  TempDir dir;
  dir.Write("a.tf", kModules);
  auto config = ParseDir(dir);
  ASSERT_TRUE(config);
  // The first draw, with bound 1000, becomes the number in the name; the other four, with bound 2,
  // are the coins. A 0 means root, so the draws 0, 1, 1, 0 give true for net, false for vpc, false
  // for up and true for git.
  ScriptedRandom random{{42, 0, 1, 1, 0}, {}};
  ImportStrategy s = NewRandomStrategy(Context(), *config, random.Source());
  EXPECT_EQ(random.bounds, (std::vector<int64_t>{1000, 2, 2, 2, 2}));
  EXPECT_EQ(s.Name, "random-strategy-42");
  // Coins follow the stored order of the module calls: net, vpc, up, git.
  EXPECT_EQ(s.Assignments, (strategy::Assignments{{HCLBlockAddress("module.net"), {true}},
                                                  {HCLBlockAddress("module.vpc"), {false}},
                                                  {HCLBlockAddress("module.up"), {false}},
                                                  {HCLBlockAddress("module.git"), {true}}}));
  EXPECT_EQ(s.RootBackend.Env, "");
  EXPECT_EQ(Findings(s.Validate(Context(), *config)), "valid");

  // Without a given source the number is unpredictable, so only the prefix, the range from 0 to
  // 999 and validity are checked.
  ImportStrategy drawn = NewRandomStrategy(Context(), *config);
  EXPECT_TRUE(drawn.Name.starts_with("random-strategy-"));
  int number = std::stoi(drawn.Name.substr(std::string("random-strategy-").size()));
  EXPECT_GE(number, 0);
  EXPECT_LT(number, 1000);
  EXPECT_EQ(Findings(drawn.Validate(Context(), *config)), "valid");
}

// Holds a configuration with four module calls and a root backend, plus a strategy that is valid
// for it. Tests edit a copy of that strategy, so each finding comes from their own edit. A failed
// assertion in SetUp keeps the test body from running on a null configuration.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.tf", kModules);
    dir_.Write("b.tf", kBackend);
    config_ = ParseDir(dir_);
    ASSERT_TRUE(config_);
    valid_ = NewLocalModulesAtRootRemoteModulesNestedStrategy(Context(), *config_);
  }
  std::string Check(const ImportStrategy& s) { return Findings(s.Validate(Context(), *config_)); }

  TempDir dir_;
  std::shared_ptr<parser::TFConfiguration> config_;
  ImportStrategy valid_;
};

TEST_F(ValidateTest, HeaderFindings) {
  struct Case {
    std::string version;
    std::string name;
    std::string want;
  };
  // Built from the library's own message constant, so the expected text follows a change of its
  // wording.
  const std::string invalid_identifier = "invalid strategy: name must be a valid identifier; " +
                                         std::string(lib::kInvalidIdentifierMessage);
  for (const Case& c : {
           Case{"v2", "ok", "1 error occurred:\n\t* invalid strategy version: v2\n\n"},
           Case{"V1", "ok", "1 error occurred:\n\t* invalid strategy version: V1\n\n"},
           Case{"", "ok", "1 error occurred:\n\t* invalid strategy version: \n\n"},
           Case{"v1", "",
                "2 errors occurred:\n\t* invalid strategy: name cannot be empty\n\t* " +
                    invalid_identifier + "\n\n"},
           Case{"v1", "1st", "1 error occurred:\n\t* " + invalid_identifier + "\n\n"},
           Case{"v1", "a.b", "1 error occurred:\n\t* " + invalid_identifier + "\n\n"},
           Case{"v1", "_a-1", "valid"},
       }) {
    ImportStrategy s = valid_;
    s.Version = c.version;
    s.Name = c.name;
    EXPECT_EQ(Check(s), c.want) << c.version << " " << c.name;
  }
}

TEST_F(ValidateTest, IdentifierProblemStaysReachable) {
  ImportStrategy s = valid_;
  s.Name = "9";
  auto result = s.Validate(Context(), *config_);
  ASSERT_FALSE(result);
  const auto* findings = result.error().As<ValidationFindings>();
  ASSERT_NE(findings, nullptr);
  ASSERT_EQ(findings->findings.size(), 1u);
  // The finding's text is a longer sentence, yet the identifier library's typed problem can still
  // be extracted from it, so callers can read its code.
  const auto* problem = findings->findings[0].As<lib::Problem>();
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->err_code, "INVALID_IDENTIFIER");
}

TEST_F(ValidateTest, AssignmentKeyFindings) {
  ImportStrategy s = valid_;
  // Three bad keys and one removed key make four findings. module.net keeps its own key, so
  // module.net.extra adds no missing key for it.
  s.Assignments->erase(HCLBlockAddress("module.up"));
  (*s.Assignments)[HCLBlockAddress("module.net.extra")] = {true};
  (*s.Assignments)[HCLBlockAddress("resource.aws_s3_bucket.logs")] = {false};
  (*s.Assignments)[HCLBlockAddress("module.ghost")] = {false};
  // Keys come in byte order; the module calls without a key follow.
  EXPECT_EQ(Check(s),
            "4 errors occurred:\n"
            "\t* invalid assignment key: module.ghost; block must be present in the provided tf "
            "configuration\n"
            "\t* invalid assignment key: module.net.extra; must be a module call block address; "
            "ex: module.my_module\n"
            "\t* invalid assignment key: resource.aws_s3_bucket.logs; must be a module call "
            "block address; ex: module.my_module\n"
            "\t* missing assignment key for module call block: module.up; all module call blocks "
            "in the provided tf configuration must be present in the strategy\n\n");
}

TEST_F(ValidateTest, AbsentAssignmentsMissEveryModuleCall) {
  // The JSON has no "assignments" member, which leaves the optional unset, unlike an empty map.
  // The header and the env "default" are valid here, so the four errors are the four module calls.
  auto read = DecodeStrategy(R"({"version":"v1","name":"n","root_backend":{"env":"default"}})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->ToAssignAtRoot(HCLBlockAddress("module.net")));
  std::string got = Check(*read);
  EXPECT_TRUE(got.starts_with("4 errors occurred:\n")) << got;
  for (std::string name : {"net", "vpc", "up", "git"}) {
    // The closing ";" makes the whole module name match, not just its beginning.
    EXPECT_NE(got.find("missing assignment key for module call block: module." + name + ";"),
              std::string::npos)
        << name;
  }
}

TEST_F(ValidateTest, RootBackendFindings) {
  // These files give the directory two environments: default, which has a backend of its own, and
  // prod, known only from its tfvars file. The fixture parsed the directory before they existed,
  // so it has to be parsed again.
  dir_.Write("env/default_backend.tf", "terraform {\n  backend \"s3\" {}\n}\n");
  dir_.Write("env/prod.tfvars", "region = \"eu\"\n");
  auto with_envs = ParseDir(dir_);
  ASSERT_TRUE(with_envs);
  TempDir bare;
  bare.Write("main.tf", "module \"m\" {\n  source = \"./m\"\n}\n");
  auto without_backend = ParseDir(bare);
  ASSERT_TRUE(without_backend);

  struct Case {
    std::string env;
    // Not owned: with_envs and without_backend keep the configurations alive while the table is
    // used.
    const parser::TFConfiguration* config;
    std::string want;
  };
  const std::string plain_name =
      "must be a plain environment name, not blank or \".\" and without \"/\", \"\\\" or "
      "\"..\"";
  for (const Case& c : {
           Case{"", with_envs.get(), "valid"},
           Case{"prod", with_envs.get(), "valid"},     // exists, without a backend of its own
           Case{"staging", with_envs.get(), "valid"},  // created later by the import
           Case{"default", with_envs.get(),
                "discovered env default already has a backend block, cannot assign root backend "
                "block to it, please choose a different env"},
           Case{"prod", without_backend.get(),
                "no root backend block found in the provided tf configuration, cannot assign to "
                "env prod"},
           Case{"../prod", with_envs.get(), "invalid root backend env \"../prod\": " + plain_name},
           Case{"a/b", with_envs.get(), "invalid root backend env \"a/b\": " + plain_name},
           Case{".", with_envs.get(), "invalid root backend env \".\": " + plain_name},
           Case{"a\\b", with_envs.get(), "invalid root backend env \"a\\\\b\": " + plain_name},
           Case{"..", with_envs.get(), "invalid root backend env \"..\": " + plain_name},
           Case{" \t", with_envs.get(), "invalid root backend env \" \\t\": " + plain_name},
       }) {
    // Generated from the case's own configuration, so the assignments always fit and the env set
    // below is the only possible source of a finding.
    ImportStrategy s = NewLocalModulesAtRootRemoteModulesNestedStrategy(Context(), *c.config);
    s.RootBackend.Env = c.env;
    auto direct = s.ValidateRootBackendAssignment(Context(), *c.config);
    EXPECT_EQ(Findings(direct), c.want) << c.env;
    // The direct call returns the bare message, while Validate wraps the same message in a list
    // with a count, even for a single finding. Refused names appear quoted with escapes, so the
    // one backslash in the env shows as two.
    std::string aggregated = Findings(s.Validate(Context(), *c.config));
    EXPECT_EQ(aggregated, c.want == "valid" ? "valid" : "1 error occurred:\n\t* " + c.want + "\n\n")
        << c.env;
  }
}

TEST_F(ValidateTest, AllFindingsAtOnceInOrder) {
  ImportStrategy s = valid_;
  s.Version = "v0";
  s.Name = "";
  s.Assignments->clear();
  (*s.Assignments)[HCLBlockAddress("module")] = {true};
  s.RootBackend.Env = "a/b";
  auto result = s.Validate(Context(), *config_);
  ASSERT_FALSE(result);
  const auto* findings = result.error().As<ValidationFindings>();
  ASSERT_NE(findings, nullptr);
  std::vector<std::string> starts;
  // 24 characters are enough to tell the two name findings apart: one goes on with "c" for
  // "cannot", the other with "m" for "must".
  for (const Error& f : findings->findings) starts.push_back(f.What().substr(0, 24));
  EXPECT_EQ(
      starts,
      (std::vector<std::string>{
          "invalid strategy version", "invalid strategy: name c", "invalid strategy: name m",
          "invalid assignment key: ", "missing assignment key f", "missing assignment key f",
          "missing assignment key f", "missing assignment key f", "invalid root backend env"}));
  EXPECT_TRUE(result.error().What().starts_with("9 errors occurred:\n\t* "));
}

}  // namespace
}  // namespace kelvane::strategy
