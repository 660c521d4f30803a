// Help texts of every command as a user reads them (options, short forms, defaults, hidden
// options, usage lines, the example of `import tessary`), and the refusal of a command whose
// required options are missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/kelvane_runner.hpp"

namespace kelvane::testing {
namespace {

// Block that each subcommand's help prints after its own flags. It ends in a single newline, so a
// text that goes on after it, such as the one for `import`, starts its next part with "\n" to get
// the blank line. The root help does not use this block: there -h is listed among these same
// flags, so a change to an option here has to be made in that entry of HelpCases too.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "  -d, --debug            enable debug mode\n"
    "      --mute             disable logger output\n"
    "      --project string   Varnex project ID; can also be set via VARNEX_PROJECT environment "
    "variable\n"
    "      --token string     Varnex token (PAT) for authentication; can also be set via "
    "VARNEX_TOKEN or VARNEX_PAT environment variable\n"
    "      --url string       Varnex base URL (e.g., https://api.varnex.com); can also be set via "
    "VARNEX_URL environment variable\n";

// Kept apart because two tests need the same bytes: the full text of `import tessary --help`, and
// the check of where the example stands. It ends with one blank line of its own; HelpCases adds
// "\n\n" after it, so three blank lines stand between the last example line and "Flags:".
const std::string kTessaryExample =
    "Examples:\n"
    "  # Import with environment auto-discovery from ./terraform-project/env\n"
    "  kelvane import tessary \\\n"
    "    --input-tf-source-dir ./terraform-project \\\n"
    "    --tessary-cloud-provider gcp\n"
    "\n"
    "  # Auto-discovery + additional explicit environment file\n"
    "  kelvane import tessary \\\n"
    "    --input-tf-source-dir ./terraform-project \\\n"
    "    --environment-files dev.tfvars,prod.tfvars\n"
    "\n";

// One help text to compare: the command it belongs to and the whole output expected for it.
struct HelpCase {
  // The command path without the program name and without --help, as {"import", "strategy"}; empty
  // for the program itself.
  std::vector<std::string> words;
  // Compared as a whole with standard output, so leading and trailing newlines count: the text of
  // `import tessary` begins with an empty line, the others do not.
  std::string want;
};

// The help test walks only this list, so a new command is covered once it has an entry here, and
// its line in the parent's "Available Commands" has to be added as well. Column widths are part of
// the text: command names are padded to 11 characters plus a space, but under `import` to 12,
// because "environments" is that long. A longer name or flag therefore shifts the descriptions of
// its neighbours too.
std::vector<HelpCase> HelpCases() {
  // Adjacent literals are joined by the compiler before any + is applied, so each + needs a
  // std::string such as kGlobalFlags on one side; two literals cannot be added with it.
  return {
      {{},
       "Refactor and import IaC files into a Varnex Tessary\n\n"
       "Usage:\n"
       "  kelvane [command]\n\n"
       "Available Commands:\n"
       "  completion  Generate the autocompletion script for the specified shell\n"
       "  help        Help about any command\n"
       "  import      Import TF code into Varnex\n"
       "  version     Prints the version of the kelvane cli\n\n"
       "Flags:\n"
       "  -d, --debug            enable debug mode\n"
       "  -h, --help             help for kelvane\n"
       "      --mute             disable logger output\n"
       "      --project string   Varnex project ID; can also be set via VARNEX_PROJECT environment "
       "variable\n"
       "      --token string     Varnex token (PAT) for authentication; can also be set via "
       "VARNEX_TOKEN or VARNEX_PAT environment variable\n"
       "      --url string       Varnex base URL (e.g., https://api.varnex.com); can also be set "
       "via VARNEX_URL environment variable\n\n"
       "Use \"kelvane [command] --help\" for more information about a command.\n"},
      {{"version"},
       "Prints the version of the kelvane cli\n\n"
       "Usage:\n"
       "  kelvane version [flags]\n\n"
       "Flags:\n"
       "  -h, --help      help for version\n"
       "  -v, --verbose   include build date information\n\n" +
           kGlobalFlags},
      {{"import"},
       "Import TF code into Varnex\n\n"
       "Usage:\n"
       "  kelvane import [command]\n\n"
       "Available Commands:\n"
       "  environments Import environments into a Varnex Tessary\n"
       "  inspect      Inspect Terraform configuration and print metadata\n"
       "  strategy     Generate and validate import strategies\n"
       "  tessary      Import Terraform from a directory into a Varnex Tessary\n\n"
       "Flags:\n"
       "  -h, --help   help for import\n\n" +
           kGlobalFlags +
           "\nUse \"kelvane import [command] --help\" for more information about a command.\n"},
      {{"import", "inspect"},
       "Inspect Terraform configuration from a source directory and print a human-readable "
       "summary.\n"
       "- Environments are auto-discovered from <source-dir>/env/*.tfvars and matching "
       "<source-dir>/env/<env>_backend.tf files.\n"
       "- Use --environment-files to include additional tfvars files explicitly.\n\n"
       "Usage:\n"
       "  kelvane import inspect [flags]\n\n"
       "Flags:\n"
       "      --environment-files strings    Additional comma-separated tfvars files to inspect "
       "explicitly (merged with auto-discovered env/*.tfvars)\n"
       "  -h, --help                         help for inspect\n"
       "      --input-tf-source-dir string   Directory containing the TF source files to inspect "
       "(default \".\")\n"
       "  -v, --verbose                      Print verbose inspection output\n\n" +
           kGlobalFlags},
      {{"import", "strategy"},
       "Generate and validate import strategies\n\n"
       "Usage:\n"
       "  kelvane import strategy [command]\n\n"
       "Available Commands:\n"
       "  generate    Generate a sample import strategy for Terraform configuration\n"
       "  validate    Validate an import strategy against Terraform configuration\n\n"
       "Flags:\n"
       "  -h, --help   help for strategy\n\n" +
           kGlobalFlags +
           "\nUse \"kelvane import strategy [command] --help\" for more information about a "
           "command.\n"},
      {{"import", "strategy", "generate"},
       "Generate a sample import strategy for Terraform configuration\n\n"
       "Usage:\n"
       "  kelvane import strategy generate [flags]\n\n"
       "Flags:\n"
       "  -h, --help                          help for generate\n"
       "      --input-tf-source-dir string    Directory containing the TF source files; Defaults "
       "to the current directory (default \".\")\n"
       "      --output-strategy-file string   Path to write generated import strategy JSON "
       "(optional); defaults to <input-tf-source-dir>/.varnex/import-strategy.json\n\n" +
           kGlobalFlags},
      {{"import", "strategy", "validate"},
       "Validate an import strategy against Terraform configuration\n\n"
       "Usage:\n"
       "  kelvane import strategy validate [flags]\n\n"
       "Flags:\n"
       "  -h, --help                          help for validate\n"
       "      --import-strategy-file string   Import strategy JSON file to validate (optional); "
       "defaults to <input-tf-source-dir>/.varnex/import-strategy.json when present\n"
       "      --input-tf-source-dir string    Directory containing the TF source files (default "
       "\".\")\n\n" +
           kGlobalFlags},
      {{"import", "tessary"},
       "\nImport Terraform configuration from a source directory into Varnex.\n"
       "- Environments are auto-discovered from <source-dir>/env/*.tfvars and matching "
       "<source-dir>/env/<env>_backend.tf files.\n"
       "- Use --environment-files to include additional tfvars files explicitly.\n\n"
       "Usage:\n"
       "  kelvane import tessary [flags]\n\n" +
           kTessaryExample +
           "\n\n"
           "Flags:\n"
           "      --environment-files strings       Additional comma-separated tfvars files to "
           "import explicitly (merged with auto-discovered env/*.tfvars)\n"
           "  -h, --help                            help for tessary\n"
           "      --import-strategy-file string     Import strategy JSON file path (optional); if "
           "not provided, <input-tf-source-dir>/.varnex/import-strategy.json will be used when "
           "present\n"
           "      --include-files strings           List of comma separated files (relative to "
           "the input source dir or absolute path) to include in the import (e.g., "
           ".terraform.version, , etc.)\n"
           "      --include-subdirs strings         List of comma-separated subdirectories "
           "(relative to source dir or absolute path) to include in import; not required for "
           "env/ auto-discovery\n"
           "      --input-tf-source-dir string      Directory containing the TF source files to "
           "import; Defaults to the current directory (default \".\")\n"
           "      --tessary-cloud-provider string   Cloud provider for the Tessary (e.g., gcp, "
           "aws, azure) (default \"aws\")\n"
           "      --tessary-name string             Name of the Tessary to import into (if not "
           "specified, the base name of the directory containing the TF source files will be "
           "used)\n\n" +
           kGlobalFlags},
      {{"import", "environments"},
       "Import environments into a Varnex Tessary\n\n"
       "Usage:\n"
       "  kelvane import environments [flags]\n\n"
       "Flags:\n"
       "      --environment-files strings   List of comma separated environment files (relative "
       "to the current directory) to include in the import (e.g., prod.tfvars, dev.tfvars)\n"
       "  -h, --help                        help for environments\n"
       "      --tessary-name string         Varnex Tessary name\n\n" +
           kGlobalFlags},
  };
}

// Rebuilds the command line as a label for failure messages: {"import", "--help"} gives "kelvane
// import --help", and an empty list gives "kelvane". Nothing is quoted, so an argument with spaces
// would not read back as one word.
std::string Joined(const std::vector<std::string>& words) {
  std::string out = "kelvane";
  // The space goes in front of each word, so the result has no trailing one.
  for (const auto& w : words) out += " " + w;
  return out;
}

// --help and the help command print the same text, byte for byte, on standard output.
TEST(HelpE2ETest, EveryCommandHelpText) {
  // The checks below are EXPECTs, so one wrong text does not hide the results of the commands
  // after it.
  for (const HelpCase& c : HelpCases()) {
    // Both spellings are built from the same words: {"import", "strategy"} becomes `import
    // strategy --help` and `help import strategy`. For the empty entry they are plain `--help` and
    // `help`.
    std::vector<std::string> with_flag = c.words;
    with_flag.push_back("--help");
    std::vector<std::string> with_command = {"help"};
    with_command.insert(with_command.end(), c.words.begin(), c.words.end());
    for (const auto& args : {with_flag, with_command}) {
      const RunResult run = RunKelvane(args);
      EXPECT_EQ(run.exit_code, 0) << Joined(args);
      EXPECT_EQ(run.out, c.want) << Joined(args);
      // Asking for help must not log anything, in contrast to a refused command, whose log lines
      // land on this stream.
      EXPECT_EQ(run.err, "") << Joined(args);
    }
  }
}

TEST(HelpE2ETest, TessaryHelpShowsItsExampleAfterTheUsageLine) {
  const RunResult run = RunKelvane({"import", "tessary", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  // Usage line and example are searched for as one string, so the test fails if anything comes
  // between them, even if both are still printed. This pins the order on its own, whatever happens
  // to the rest of the text.
  EXPECT_NE(run.out.find("Usage:\n  kelvane import tessary [flags]\n\n" + kTessaryExample),
            std::string::npos)
      << run.out;
}

// The parser refuses the command after the pre-run (log lines go to the error stream) and
// before its run (no options line, nothing parsed), with the usage.
TEST(HelpE2ETest, MissingRequiredOptionsOfImportEnvironments) {
  // The runs start in a fresh directory, where the dev.tfvars named below does not exist; the
  // refusal has to come from the missing option and not from the missing file.
  TempDir cwd;
  struct Case {
    // Options given after `import environments`.
    std::vector<std::string> args;
    // The message without its "Error: " prefix, since the log record carries the same words behind
    // another prefix.
    std::string error;
  };
  // When both options are missing, one message names them both, in alphabetical order; otherwise
  // it names just the one that is absent. Raw strings keep the quotes around the names readable.
  const Case cases[] = {
      {{}, R"(required flag(s) "environment-files", "tessary-name" not set)"},
      {{"--tessary-name", "shop"}, R"(required flag(s) "environment-files" not set)"},
      {{"--environment-files", "dev.tfvars"}, R"(required flag(s) "tessary-name" not set)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"import", "environments"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunKelvane(args, {.cwd = cwd.Path()});
    EXPECT_EQ(run.exit_code, 1) << c.error;
    // The error line and the usage must open the stream, so any log line printed ahead of them
    // fails this check.
    EXPECT_TRUE(run.err.starts_with("Error: " + c.error +
                                    "\nUsage:\n  kelvane import environments [flags]\n"))
        << run.err;
    // The same refusal is also logged as a record. The search is case-sensitive, so the "Error: "
    // line at the top cannot satisfy it.
    EXPECT_NE(run.err.find(" ERROR required flag(s) "), std::string::npos) << run.err;
    // The command logs this line when it runs; its absence shows that the refusal came first.
    EXPECT_EQ(run.err.find("Import environments command options"), std::string::npos) << run.err;
    // The usage of a refused command belongs on the error stream, while requested help goes to
    // standard output.
    EXPECT_EQ(run.out, "");
  }

  // Given with empty values, the options pass the parser: the command logs and prints its help.
  const RunResult empty = RunKelvane(
      {"import", "environments", "--tessary-name=", "--environment-files="}, {.cwd = cwd.Path()});
  // The status is 0 although an error is logged, unlike the status 1 of an option that is not
  // given at all. "Set to empty" and "not set" are separate cases and must stay so.
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  // Only the start is compared, as the full text of this help is already checked through
  // HelpCases.
  EXPECT_TRUE(empty.out.starts_with("Import environments into a Varnex Tessary\n\nUsage:\n"))
      << empty.out;
  // Both values are empty, yet only the complaint about the name is required here.
  EXPECT_NE(empty.err.find(" ERROR Tessary name is required"), std::string::npos) << empty.err;
}

}  // namespace
}  // namespace kelvane::testing
