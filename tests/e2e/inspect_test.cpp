// `kelvane import inspect` as a user runs it: the report on every module directory of the
// corpus (its block counts checked against an independent count made with the HCL layer
// alone), the verbose report of a small fixture byte for byte, and the refusals.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "hcl/parser.hpp"
#include "tests/e2e/kelvane_runner.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KELVANE_SOURCE_DIR) / "tests/e2e/fixtures";

// Every directory of the corpus that holds a .tf file directly.
std::set<fs::path> CorpusModuleDirs() {
  // A directory with several .tf files is added once per file, so the set keeps one entry for it
  // and the test runs it once. Its sorted order also makes the run order the same each time,
  // whatever order the file system lists entries in.
  std::set<fs::path> dirs;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) {
    // The extension is lowered first, so MAIN.TF counts too, while main.tf.json has the extension
    // .json and is passed over.
    if (entry.is_regular_file() && base::AsciiLower(entry.path().extension().string()) == ".tf") {
      dirs.insert(entry.path().parent_path());
    }
  }
  return dirs;
}

// Blocks per kind as the report counts them, counted from the syntax trees: a block of a known
// type with the right number of labels counts for its type (a locals block once per value, a
// terraform block once per attribute and nested block), anything else as unclassified.
std::map<std::string, size_t> CountBlocksWithHCL(const fs::path& dir) {
  // Maps each classified type to the number of labels it must carry. A resource block with one
  // label instead of two therefore counts as unclassified.
  static const std::map<std::string, size_t> kLabels = {
      {"resource", 2}, {"data", 2},   {"output", 1},    {"variable", 1}, {"module", 1},
      {"provider", 1}, {"locals", 0}, {"terraform", 0}, {"moved", 0}};
  std::map<std::string, size_t> counts;
  // Kinds that never occur stay in the map with 0. The caller compares whole maps, so the report
  // has to print a line for them as well.
  for (const auto& [kind, labels] : kLabels) counts[kind] = 0;
  counts["unclassified"] = 0;
  // Not recursive: .tf files in subdirectories are left out here, and CorpusModuleDirs lists those
  // directories as entries of their own.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || base::AsciiLower(entry.path().extension().string()) != ".tf") {
      continue;
    }
    hcl::ParseResult parsed = hcl::ParseConfig(ReadFileBytes(entry.path()), entry.path().string());
    // An EXPECT because the ASSERT macros return without a value, which does not compile in a
    // function that returns a map.
    EXPECT_FALSE(parsed.diagnostics.HasErrors()) << entry.path();
    for (const hcl::Block& block : parsed.file->body->blocks()) {
      auto known = kLabels.find(std::string(block.type()));
      if (known == kLabels.end() || known->second != block.labels().size()) {
        ++counts["unclassified"];
      } else if (block.type() == "locals") {
        // A locals block with three values adds 3, and an empty one adds nothing.
        counts["locals"] += block.body->attributes().size();
      } else if (block.type() == "terraform") {
        // One attribute and two nested blocks, for example, add 3.
        counts["terraform"] += block.body->attributes().size() + block.body->blocks().size();
      } else {
        ++counts[std::string(block.type())];
      }
    }
  }
  return counts;
}

// The "- kind: N" lines under "Block counts:".
std::map<std::string, size_t> ReportedCounts(const std::string& report) {
  std::map<std::string, size_t> counts;
  std::istringstream lines(report);
  std::string line;
  // Reads up to and including the heading. If the heading is absent this uses up the input, the
  // next loop reads nothing and the result is an empty map.
  while (std::getline(lines, line) && line != "Block counts:") {
  }
  // The blank line after the counts ends the loop, so the "- total" lines of later sections are
  // not taken for kinds.
  while (std::getline(lines, line) && line.starts_with("- ")) {
    size_t colon = line.find(": ");
    // In "- terraform: 3" the colon is at 11, so the 9 characters from 2 give "terraform" and the
    // text from 13 gives "3".
    counts[line.substr(2, colon - 2)] = std::stoul(line.substr(colon + 2));
  }
  return counts;
}

TEST(ImportInspectTest, CorpusBlockCountsMatchAnIndependentCount) {
  KELVANE_REQUIRE_SHARED();
  const std::set<fs::path> dirs = CorpusModuleDirs();
  ASSERT_FALSE(dirs.empty());
  for (const fs::path& dir : dirs) {
    SCOPED_TRACE(dir.string());
    RunResult run = RunKelvane({"import", "inspect", "--input-tf-source-dir", dir.string()});
    // Ends the whole test at the first directory that fails to run, whereas a count mismatch below
    // is recorded and the loop goes on. The trace names the directory in both cases.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, size_t> expected = CountBlocksWithHCL(dir);
    EXPECT_EQ(ReportedCounts(run.out), expected);
    size_t total = 0;
    for (const auto& [kind, count] : expected) total += count;
    // The total includes the unclassified blocks, and the report shows only the last component of
    // the path. The closing newline keeps a total of 1 from matching 16.
    EXPECT_NE(run.out.find(fmt::format("\nSource directory: {}\nTotal blocks: {}\n",
                                       dir.filename().string(), total)),
              std::string::npos);
  }
}

// The ten counts add up to the 16 of the header. The check block is the unclassified one, yet its
// address is listed under its own type in the details, where terraform and moved have no entry.
// The environment qa comes from the extra file the test passes.
constexpr std::string_view kSmallVerboseReport =
    "Terraform Configuration Inspection\n"
    "Source directory: inspect_small\n"
    "Total blocks: 16\n"
    "\n"
    "Block counts:\n"
    "- terraform: 3\n"
    "- provider: 2\n"
    "- variable: 2\n"
    "- locals: 2\n"
    "- output: 1\n"
    "- resource: 1\n"
    "- data: 1\n"
    "- module: 2\n"
    "- moved: 1\n"
    "- unclassified: 1\n"
    "\n"
    "Modules:\n"
    "- total: 2\n"
    "- local_path: 1\n"
    "- remote: 1\n"
    "- by_type:\n"
    "  - local_path: 1\n"
    "  - public_tf_registry: 1\n"
    "\n"
    "Environments:\n"
    "- total: 3\n"
    "- names: dev, prod, qa\n"
    "- details:\n"
    "  - dev: variables=2 backend=no\n"
    "  - prod: variables=1 backend=yes\n"
    "  - qa: variables=1 backend=no\n"
    "\n"
    "Details:\n"
    "- block_addresses_by_type:\n"
    "  - check:\n"
    "    - check.health\n"
    "  - data:\n"
    "    - data.aws_caller_identity.current\n"
    "  - locals:\n"
    "    - locals.prefix\n"
    "    - locals.tags\n"
    "  - module:\n"
    "    - module.network\n"
    "    - module.vpc\n"
    "  - output:\n"
    "    - output.bucket\n"
    "  - provider:\n"
    "    - provider.aws\n"
    "    - provider.aws.replica\n"
    "  - resource:\n"
    "    - resource.aws_s3_bucket.logs\n"
    "  - variable:\n"
    "    - variable.name\n"
    "    - variable.region\n"
    "- modules:\n"
    "  - module.network type=local_path source=./modules/network version=n/a\n"
    "  - module.vpc type=public_tf_registry source=terraform-aws-modules/vpc/aws version=5.1.2\n"
    "- environments:\n"
    "  - dev variable_keys=name,region\n"
    "  - prod variable_keys=region\n"
    "  - qa variable_keys=name\n";

TEST(ImportInspectTest, VerboseReportOfASmallFixture) {
  const std::string dir = (kFixtures / "inspect_small").string();
  RunResult run = RunKelvane({"import", "inspect", "--input-tf-source-dir", dir,
                              "--environment-files", "extra/qa.tfvars", "-v"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSmallVerboseReport);

  // The plain report is the verbose one up to its details.
  RunResult plain = RunKelvane(
      {"import", "inspect", "--input-tf-source-dir", dir, "--environment-files=extra/qa.tfvars"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // The match begins at the newline of the blank line before "Details:", so the expected text ends
  // with the complete qa line. This run also writes the option with an equals sign, where the
  // verbose run passes the value as a separate argument.
  EXPECT_EQ(plain.out, kSmallVerboseReport.substr(0, kSmallVerboseReport.find("\nDetails:\n")));
}

TEST(ImportInspectTest, DefaultsToTheWorkingDirectory) {
  RunResult run =
      RunKelvane({"import", "inspect"}, {.cwd = (kFixtures / "inspect_small").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(
      run.out.starts_with("Terraform Configuration Inspection\nSource directory: "
                          "inspect_small\nTotal blocks: 16\n"));
  // Without the extra environment file qa is missing, and the newline after prod makes sure no
  // third name follows.
  EXPECT_NE(run.out.find("- names: dev, prod\n"), std::string::npos);
}

TEST(ImportInspectTest, Refusals) {
  TempDir empty;
  fs::create_directories(fs::path(empty.Path()) / "no-blocks");
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the program starts. It makes the directory non-empty but without any .tf file.
  std::ofstream(fs::path(empty.Path()) / "no-blocks" / "README.md") << "nothing here";
  RunResult none =
      RunKelvane({"import", "inspect", "--input-tf-source-dir", empty.Path() + "/no-blocks"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Error: no Terraform files found in the specified directory: no-blocks"),
            std::string::npos)
      << none.err;

  const std::string dir = (kFixtures / "inspect_small").string();
  // The variable file is named relative to the source directory and climbs out of it. The error
  // has to repeat the path as given and the full base directory, unlike the refusal above, which
  // shows only the directory name.
  RunResult outside = RunKelvane({"import", "inspect", "--input-tf-source-dir", dir,
                                  "--environment-files", "../tessary_local/env/dev.tfvars"});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_NE(outside.err.find("file ../tessary_local/env/dev.tfvars leads out of the base "
                             "directory " +
                             dir),
            std::string::npos)
      << outside.err;
}

}  // namespace
}  // namespace kelvane::testing
