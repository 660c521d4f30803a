// `kelvane import strategy generate` and `validate` as a user runs them on a Terraform
// directory: the file written, what is printed, and the failures with their exit status.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/e2e/kelvane_runner.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program as a child process on scratch directories and compares its exit status, both
// output streams and the files it leaves with exact text. WriteFile or CopyCorpus sets up a source
// directory, RunKelvane runs one command in it, and Validated builds the report a passing
// validation prints. Generated files are compared with standard output, which carries the same
// bytes plus one line break, so the expected text here ends without one. Each test owns its
// scratch directory, so the tests can run in any order.
constexpr std::string_view kEksStrategy = R"({
  "version": "v1",
  "name": "local-modules-at-root-remote-modules-nested",
  "assignments": {
    "module.eks_managed_node_group": {
      "root": true
    },
    "module.fargate_profile": {
      "root": true
    },
    "module.kms": {
      "root": false
    },
    "module.self_managed_node_group": {
      "root": true
    }
  },
  "root_backend": {
    "env": ""
  }
})";

// Missing parent directories are created first, and existing ones are no error. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before a command can read
// it. An existing file is truncated.
void WriteFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A copy of a corpus configuration, so that the commands may write into it.
std::string CopyCorpus(const TempDir& dir, const std::string& name) {
  // Works once per name and scratch directory: a second copy would meet existing files, which
  // fs::copy reports as an error without an overwrite option.
  fs::path target = fs::path(dir.Path()) / name;
  fs::copy(CorpusDir() / name, target, fs::copy_options::recursive);
  return target.string();
}

// The path must be given as the command prints it: below the directory passed with
// --input-tf-source-dir, or relative when the command runs inside the source.
std::string Validated(std::string_view name, std::string_view version, int assignments,
                      std::string_view path) {
  return fmt::format(
      "Import strategy is valid\n- strategy_name: {}\n- version: {}\n- assignments: {}\n"
      "- import_strategy_file: {}\n",
      name, version, assignments, path);
}

TEST(StrategyCommandsE2ETest, GenerateThenValidateOnACorpusDirectory) {
  KELVANE_REQUIRE_SHARED();
  TempDir dir;
  std::string source = CopyCorpus(dir, "terraform-aws-eks");
  std::string strategy_file = source + "/.varnex/import-strategy.json";
  // The old file is 2021 bytes, far longer than the new strategy. Writing over it without
  // truncating would leave a tail of old bytes, and the byte comparison below would fail.
  WriteFile(strategy_file, std::string(2000, ' ') + "an older, longer file");

  // Without options, in the directory itself: the default file is replaced and printed.
  auto generate = RunKelvane({"import", "strategy", "generate"}, {.cwd = source});
  ASSERT_EQ(generate.exit_code, 0) << generate.err;
  EXPECT_EQ(generate.out, std::string(kEksStrategy) + "\n");
  EXPECT_EQ(ReadFileBytes(strategy_file), kEksStrategy);
  struct stat st {};
  ASSERT_EQ(::stat(strategy_file.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);  // the child inherits this process's mask
  ::umask(mask);
  // The expected mode follows the mask: 022 gives 0644, 077 gives 0600.
  EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
  // The options are logged on the error stream, which keeps standard output to the strategy alone.
  EXPECT_NE(generate.err.find("Generate import strategy command options"), std::string::npos);

  auto validate = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", source});
  EXPECT_EQ(validate.exit_code, 0) << validate.err;
  // The 4 counts every assignment in the file, module.kms with root false included.
  EXPECT_EQ(validate.out,
            Validated("local-modules-at-root-remote-modules-nested", "v1", 4, strategy_file));

  // Relative to the working directory when run inside it.
  auto here = RunKelvane({"import", "strategy", "validate"}, {.cwd = source});
  EXPECT_EQ(here.exit_code, 0) << here.err;
  EXPECT_EQ(here.out, Validated("local-modules-at-root-remote-modules-nested", "v1", 4,
                                ".varnex/import-strategy.json"));
}

TEST(StrategyCommandsE2ETest, HandBrokenStrategyFailsWithEveryFinding) {
  KELVANE_REQUIRE_SHARED();
  TempDir dir;
  std::string source = CopyCorpus(dir, "terraform-aws-eks");
  std::string broken = dir.Path() + "/broken.json";
  // Five faults at once: the version, a name with a space, a key for no existing module, the
  // missing module.kms, and an environment although the configuration has no root backend. Setting
  // module.self_managed_node_group to false adds no finding, because either value is allowed for a
  // key that exists.
  WriteFile(broken, R"({
  "version": "v2",
  "name": "hand made",
  "assignments": {
    "module.eks_managed_node_group": {"root": true},
    "module.fargate_profile": {"root": true},
    "module.ghost": {"root": true},
    "module.self_managed_node_group": {"root": false}
  },
  "root_backend": {"env": "prod"}
})");

  auto run = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", source,
                         "--import-strategy-file", broken});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The findings have a fixed order and the header counts them, so a new check in the validator
  // changes both. The text is searched for, not compared whole, since the stream may hold log
  // lines too.
  const std::string want =
      "Error: import strategy is invalid: 5 errors occurred:\n"
      "\t* invalid strategy version: v2\n"
      "\t* invalid strategy: name must be a valid identifier; provided identifier is not valid, "
      "identifier must start with a letter or underscore and contain only a-z, A-Z, 0-9, _, -\n"
      "\t* invalid assignment key: module.ghost; block must be present in the provided tf "
      "configuration\n"
      "\t* missing assignment key for module call block: module.kms; all module call blocks in "
      "the provided tf configuration must be present in the strategy\n"
      "\t* no root backend block found in the provided tf configuration, cannot assign to env "
      "prod\n\n\n";
  EXPECT_NE(run.err.find(want), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << "validate prints no usage";
}

TEST(StrategyCommandsE2ETest, UnsafeRootBackendEnvironmentIsRefused) {
  TempDir dir;
  // The backend block is needed: without it the environment would be refused for want of a root
  // backend. With no module calls the empty assignments are complete, which leaves exactly one
  // error.
  WriteFile(dir.Path() + "/main.tf", "terraform {\n  backend \"s3\" {}\n}\n");
  WriteFile(dir.Path() + "/s.json",
            R"({"version":"v1","name":"s","assignments":{},"root_backend":{"env":"../../etc"}})");
  auto run = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", dir.Path(),
                         "--import-strategy-file", dir.Path() + "/s.json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Error: import strategy is invalid: 1 error occurred:\n\t* invalid root "
                         "backend env \"../../etc\": must be a plain environment name"),
            std::string::npos)
      << run.err;
}

TEST(StrategyCommandsE2ETest, ValidateWithoutAStrategyFile) {
  TempDir dir;
  WriteFile(dir.Path() + "/main.tf", "module \"m\" {\n  source = \"./m\"\n}\n");
  auto run = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", dir.Path()});
  EXPECT_EQ(run.exit_code, 1);
  // Without the option, the message names the default path below the source directory; a named
  // file that is missing gets the stat error checked further down.
  EXPECT_NE(run.err.find("Error: import strategy file not found: provide --import-strategy-file "
                         "or create " +
                         dir.Path() + "/.varnex/import-strategy.json\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Usage:"), std::string::npos);

  auto missing = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", dir.Path(),
                             "--import-strategy-file", dir.Path() + "/nope.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Error: failed to stat strategy file: stat " + dir.Path() +
                             "/nope.json: no such file or directory\n"),
            std::string::npos)
      << missing.err;
}

TEST(StrategyCommandsE2ETest, ValidateWithAnEmptySourceDirectoryPrintsHelp) {
  // The flag is given with an empty value, which differs from leaving it out: without the flag the
  // working directory is used. Here help goes to standard output, the reason to the error stream,
  // and the status is 0.
  auto run = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir="});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.out.starts_with("Validate an import strategy against Terraform configuration"))
      << run.out;
  EXPECT_NE(run.out.find("--import-strategy-file"), std::string::npos);
  EXPECT_NE(run.err.find("Input TF source directory is required"), std::string::npos) << run.err;
}

TEST(StrategyCommandsE2ETest, GenerateOutputPaths) {
  TempDir dir;
  WriteFile(dir.Path() + "/main.tf",
            "module \"local\" {\n  source = \"./m\"\n}\nmodule \"remote\" {\n  source = "
            "\"hashicorp/consul/aws\"\n}\nterraform {\n  backend \"local\" {}\n}\n");
  const std::string default_file = dir.Path() + "/.varnex/import-strategy.json";

  // An output path of blanks counts as none, so the default file is written.
  auto blank = RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir", dir.Path(),
                           "--output-strategy-file", "  "});
  ASSERT_EQ(blank.exit_code, 0) << blank.err;
  EXPECT_EQ(ReadFileBytes(default_file) + "\n", blank.out);
  EXPECT_NE(blank.out.find("\"module.local\": {\n      \"root\": true"), std::string::npos);
  // A configuration with a root backend gets the environment "default"; one without, like the
  // corpus example above, gets an empty one.
  EXPECT_NE(blank.out.find("\"env\": \"default\""), std::string::npos);

  // Neither out nor out/nested exists yet, so the command has to create both.
  const std::string explicit_file = dir.Path() + "/out/nested/s.json";
  auto named = RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir", dir.Path(),
                           "--output-strategy-file", explicit_file, "--randomize"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(ReadFileBytes(explicit_file) + "\n", named.out);
  // The rest of a random name differs between runs, so only its prefix can be checked. Validating
  // the file afterwards shows that the name is a valid identifier.
  EXPECT_NE(named.out.find("\"name\": \"random-strategy-"), std::string::npos) << named.out;
  auto validate = RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", dir.Path(),
                              "--import-strategy-file", explicit_file});
  EXPECT_EQ(validate.exit_code, 0) << validate.err;
}

TEST(StrategyCommandsE2ETest, GenerateFailures) {
  TempDir dir;
  const std::string empty_dir = dir.Path() + "/no-tf-here";
  fs::create_directories(empty_dir);
  auto none = RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir", empty_dir});
  EXPECT_EQ(none.exit_code, 1);
  // The message names only the last element of the path, and this failure prints the usage, unlike
  // those of validate.
  EXPECT_NE(none.err.find("Error: no Terraform files found in the specified directory: "
                          "no-tf-here\nUsage:\n  kelvane import strategy generate [flags]"),
            std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("Failed to run import strategy generate command"), std::string::npos);

  WriteFile(dir.Path() + "/src/main.tf", "resource \"null_resource\" \"x\" {}\n");
  WriteFile(dir.Path() + "/blocker", "a file where a directory should be");
  // The parent of this path is a regular file, so creating the directory fails with "not a
  // directory", even for root.
  const std::string target = dir.Path() + "/blocker/s.json";
  auto blocked = RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir",
                             dir.Path() + "/src", "--output-strategy-file", target});
  EXPECT_EQ(blocked.exit_code, 1);
  // A strategy that could not be written is not printed either.
  EXPECT_EQ(blocked.out, "");
  EXPECT_NE(blocked.err.find("Error: failed to write import strategy file " + target +
                             ": failed to create import strategy directory for " + target +
                             ": mkdir " + dir.Path() + "/blocker: not a directory\n"),
            std::string::npos)
      << blocked.err;
}

}  // namespace
}  // namespace kelvane::testing
