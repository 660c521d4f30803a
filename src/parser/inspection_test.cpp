/*
 * Checks the inspection report end to end: each test writes a small configuration into a temporary
 * directory, runs the real parser over it and compares the whole report text. Any change to
 * wording, spacing or order in the report therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include "parser/parser.hpp"
#include "parser/testing_util.hpp"

namespace kelvane::parser {
namespace {

using ::kelvane::parser::testing::TempDir;

// Returns null after recording a failure, because gtest's ASSERT macros can't be used in a
// function that returns a value. Callers must assert on the pointer before using it.
std::shared_ptr<TFConfiguration> ParseInto(TempDir& dir, std::string_view name) {
  auto config = NewTFParser({WithBaseDirectory(dir.Path(name))})->Parse(Context());
  EXPECT_TRUE(config) << config.error().What();
  return config ? *config : nullptr;
}

// Covers the empty cases: kinds without blocks keep their zero lines, while the by_type, names and
// details parts vanish when there are no modules or environments.
TEST(InspectionReportTest, PlainReport) {
  TempDir dir;
  dir.Write("infra/main.tf",
            "resource \"a\" \"x\" {}\nresource \"a\" \"y\" {}\nvariable \"v\" {}\n");
  auto config = ParseInto(dir, "infra");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->InspectionReport(false),
            "Terraform Configuration Inspection\n"
            "Source directory: infra\n"
            "Total blocks: 3\n"
            "\n"
            "Block counts:\n"
            "- terraform: 0\n"
            "- provider: 0\n"
            "- variable: 1\n"
            "- locals: 0\n"
            "- output: 0\n"
            "- resource: 2\n"
            "- data: 0\n"
            "- module: 0\n"
            "- moved: 0\n"
            "- unclassified: 0\n"
            "\n"
            "Modules:\n"
            "- total: 0\n"
            "- local_path: 0\n"
            "- remote: 0\n"
            "\n"
            "Environments:\n"
            "- total: 0\n");
}

TEST(InspectionReportTest, VerboseReport) {
  TempDir dir;
  // The modules are written in the order b, a, c to show that the report sorts them. Module c has
  // three segments once trimmed, but the dot in its first one rules out a public registry and a
  // private one needs four, so it is unknown; its leading blanks survive in the report.
  dir.Write("infra/main.tf", R"(
module "b" {
  source = "./b"
}
module "a" {
  source  = "acme.example.com/x/y/z"
  version = "2.0"
}
module "c" {
  source = "  github.com/acme/mod"
}
locals {
  one = 1
  two = 2
}
terraform {
  required_version = ">= 1.0"
  backend "s3" {}
}
moved {
  from = a.b
  to   = a.c
}
check {}
provider "aws" {
  alias = "west"
}
)");
  // The keys are written as zone, region and expected as region, zone.
  dir.Write("infra/env/prod.tfvars", "zone = \"a\"\nregion = \"eu\"\n");
  dir.Write("infra/env/dev.tfvars", "region = \"us\"\n");
  // A backend file alone is enough to create an environment. The backend in main.tf belongs to
  // none, so dev and prod expect "backend=no".
  dir.Write("infra/env/stage_backend.tf", "terraform {\n  backend \"s3\" {}\n}\n");
  auto config = ParseInto(dir, "infra");
  ASSERT_TRUE(config);
  // The total of 10 is 2 terraform, 1 provider, 2 locals, 3 modules, 1 moved and 1 unclassified.
  // Locals count per attribute, not per block, and the second terraform block comes from the stage
  // backend file.
  EXPECT_EQ(config->InspectionReport(true),
            "Terraform Configuration Inspection\n"
            "Source directory: infra\n"
            "Total blocks: 10\n"
            "\n"
            "Block counts:\n"
            "- terraform: 2\n"
            "- provider: 1\n"
            "- variable: 0\n"
            "- locals: 2\n"
            "- output: 0\n"
            "- resource: 0\n"
            "- data: 0\n"
            "- module: 3\n"
            "- moved: 1\n"
            "- unclassified: 1\n"
            "\n"
            "Modules:\n"
            "- total: 3\n"
            "- local_path: 1\n"
            "- remote: 2\n"
            "- by_type:\n"
            "  - local_path: 1\n"
            "  - private_tf_registry: 1\n"
            "  - unknown: 1\n"
            "\n"
            "Environments:\n"
            "- total: 3\n"
            "- names: dev, prod, stage\n"
            "- details:\n"
            "  - dev: variables=1 backend=no\n"
            "  - prod: variables=2 backend=no\n"
            "  - stage: variables=0 backend=yes\n"
            "\n"
            "Details:\n"
            "- block_addresses_by_type:\n"
            "  - check:\n"
            "    - check\n"
            "  - locals:\n"
            "    - locals.one\n"
            "    - locals.two\n"
            "  - module:\n"
            "    - module.a\n"
            "    - module.b\n"
            "    - module.c\n"
            "  - provider:\n"
            "    - provider.aws.west\n"
            "- modules:\n"
            "  - module.a type=private_tf_registry source=acme.example.com/x/y/z version=2.0\n"
            "  - module.b type=local_path source=./b version=n/a\n"
            "  - module.c type=unknown source=  github.com/acme/mod version=n/a\n"
            "- environments:\n"
            "  - dev variable_keys=region\n"
            "  - prod variable_keys=region,zone\n"
            "  - stage variable_keys=\n");
}

}  // namespace
}  // namespace kelvane::parser
