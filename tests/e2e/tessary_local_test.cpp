// `kelvane import tessary --local-import` as a user runs it: the restructured configuration
// written into a local directory, the strategy file settled under the source directory, the
// steps logged in order, and the failures that must leave the source directory untouched.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hcl/format.hpp"
#include "hcl/parser.hpp"
#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/output_soundness.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// Runs imports as a user would and judges them by the whole directory tree they leave.
// TessaryLocalTest copies one configuration to src in a scratch directory and imports it into out;
// TreeModes, TreeContents and LogMessages turn the results into maps and lists that one assertion
// can compare. The tests after that class build their own sources: a small module repository, then
// every corpus module, whose output is parsed, formatted and passed to CheckImportedOutput. The
// last test covers the import of environments when no platform is configured.
const fs::path kFixtures = fs::path(KELVANE_SOURCE_DIR) / "tests" / "e2e" / "fixtures";
// ShortHash("src"): the suffix of every module directory imported from a directory named src.
constexpr std::string_view kSuffix = "Xh0qcY";

// Every entry below `dir`: relative path to its mode (with a trailing "/" for directories).
std::map<std::string, unsigned> TreeModes(const fs::path& dir) {
  // The directory iterator has no fixed order; the sorted map makes two trees comparable and a
  // mismatch readable.
  std::map<std::string, unsigned> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(entry.path(), dir).string();
    // The slash keeps a directory from passing for a file of the same name.
    if (entry.is_directory()) rel += "/";
    out[rel] = static_cast<unsigned>(entry.status().permissions());
  }
  return out;
}

// Every file below `dir` with its bytes: a snapshot to show that nothing changed.
std::map<std::string, std::string> TreeContents(const fs::path& dir) {
  // Only regular files are recorded, so an empty directory or a changed mode does not show here;
  // TreeModes covers those.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), dir).string()] = ReadFileBytes(entry);
  }
  return out;
}

// The messages of the log records on the error stream, in order (first line of each, without
// attributes that follow on the same line).
std::vector<std::string> LogMessages(const std::string& err) {
  // The message group is lazy and stops at the first space followed by a word ending in a colon
  // and a space. "INFO Wiping existing local directory path: /x" after the time stamp thus yields
  // "Wiping existing local directory". A message that itself contains such a word is cut there
  // too.
  static const std::regex kRecord(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\w+)\s+(.*?)(?: \S+: .*)?$)");
  std::vector<std::string> out;
  std::istringstream lines(err);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    // Lines that do not start with a time stamp, such as the continuation of a record, do not
    // match and are dropped. An entry is the level, a space and the message.
    if (std::regex_match(line, match, kRecord))
      out.push_back(match[1].str() + " " + match[2].str());
  }
  return out;
}

// Gives each test a fresh copy of the tessary_local configuration and a runner with fixed
// arguments. The program runs in the scratch directory, so its relative arguments src and out are
// the same places as src_ and out_.
class TessaryLocalTest : public ::testing::Test {
 protected:
  // The program inherits this mask. Fixing it at 022 is what lets a test expect exact modes, 0644
  // for files and 0755 for directories, whatever the caller's mask was.
  void SetUp() override {
    ::umask(022);
    src_ = fs::path(dir_.Path()) / "src";
    out_ = fs::path(dir_.Path()) / "out";
    fs::copy(kFixtures / "tessary_local", src_, fs::copy_options::recursive);
  }

  // Extra arguments follow the fixed ones. The source must stay named src, because the suffix of
  // the module directories is derived from that name.
  RunResult Import(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import",
                                     "tessary",
                                     "--input-tf-source-dir",
                                     "src",
                                     "--local-import",
                                     "--local-import-dir",
                                     "out",
                                     "--include-files",
                                     ".terraform-version",
                                     "--include-subdirs",
                                     "scripts"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKelvane(args, {.cwd = dir_.Path()});
  }

  // The name is relative to the expected-output fixture and may contain a subdirectory.
  static std::string Expected(const std::string& name) {
    return ReadFileBytes(kFixtures / "tessary_local_expected" / name);
  }

  TempDir dir_;
  fs::path src_;
  // Only a path: nothing exists there until the program creates it.
  fs::path out_;
};

TEST_F(TessaryLocalTest, WritesTheRestructuredConfiguration) {
  const RunResult run = Import();
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Builds the path of a module directory in the output: "network" becomes
  // "modules/network.Xh0qcY".
  const auto mod = [](std::string_view name) {
    return "modules/" + std::string(name) + "." + std::string(kSuffix);
  };
  const std::string vpc = mod("resource.aws_vpc.main");
  const std::string web = mod("resource.aws_instance.web");
  const std::string ami = mod("data.aws_ami.ubuntu");
  const std::string bucket = mod("module.bucket");
  const std::string network = mod("network");
  // The complete tree, so a file too many fails the test as surely as one missing. The extra file
  // and the scripts directory appear at the root and again inside the web module, but in no other
  // module. The data source's module has no variables.tf.
  const std::map<std::string, unsigned> want = {
      {".kelvane-output", 0644},
      {".terraform-version", 0644},
      {"env/", 0755},
      {"env/default_backend.tf", 0644},
      {"env/dev.tfvars", 0644},
      {"env/dev_backend.tf", 0644},
      {"env/prod.tfvars", 0644},
      {"locals.tf", 0644},
      {"main.tf", 0644},
      {"modules/", 0755},
      {ami + "/", 0755},
      {ami + "/main.tf", 0644},
      {ami + "/outputs.tf", 0644},
      {bucket + "/", 0755},
      {bucket + "/main.tf", 0644},
      {bucket + "/outputs.tf", 0644},
      {bucket + "/variables.tf", 0644},
      {network + "/", 0755},
      {network + "/main.tf", 0644},
      {network + "/outputs.tf", 0644},
      {network + "/variables.tf", 0644},
      {web + "/", 0755},
      {web + "/.terraform-version", 0644},
      {web + "/main.tf", 0644},
      {web + "/outputs.tf", 0644},
      {web + "/scripts/", 0755},
      {web + "/scripts/init.sh", 0644},
      {web + "/variables.tf", 0644},
      {vpc + "/", 0755},
      {vpc + "/main.tf", 0644},
      {vpc + "/outputs.tf", 0644},
      {vpc + "/variables.tf", 0644},
      {"moved-blocks.tf", 0644},
      {"outputs.tf", 0644},
      {"provider.tf", 0644},
      {"scripts/", 0755},
      {"scripts/init.sh", 0644},
      {"terraform-blocks.tf", 0644},
      {"variables.tf", 0644},
  };
  EXPECT_EQ(TreeModes(out_), want);

  EXPECT_EQ(ReadFileBytes(out_ / "main.tf"), Expected("main.tf"));
  EXPECT_EQ(ReadFileBytes(out_ / "moved-blocks.tf"), Expected("moved-blocks.tf"));
  EXPECT_EQ(ReadFileBytes(out_ / "outputs.tf"), Expected("outputs.tf"));
  // One module is compared in full. Its expected files lie in a directory whose name has
  // underscores for dots and no suffix.
  for (const char* file : {"main.tf", "variables.tf", "outputs.tf"}) {
    EXPECT_EQ(ReadFileBytes(out_ / vpc / file),
              Expected(std::string("module_resource_aws_vpc_main/") + file))
        << file;
  }
  // Environments: the discovered files byte for byte, and the root backend moved into the
  // strategy's environment "default".
  for (const char* file : {"dev.tfvars", "dev_backend.tf", "prod.tfvars"}) {
    EXPECT_EQ(ReadFileBytes(out_ / "env" / file), ReadFileBytes(src_ / "env" / file)) << file;
  }
  EXPECT_EQ(ReadFileBytes(out_ / "env" / "default_backend.tf"), Expected("default_backend.tf"));
  EXPECT_EQ(ReadFileBytes(out_ / "scripts" / "init.sh"),
            ReadFileBytes(src_ / "scripts" / "init.sh"));
  // The source had no strategy file, so the import generated this one. It is written into the
  // source directory, not the output.
  EXPECT_EQ(ReadFileBytes(src_ / ".varnex" / "import-strategy.json"),
            Expected("import-strategy.json"));

  // The steps in their exact order. The wiping step is logged even on this first run, when no
  // output directory exists yet. The line ending in a comma is a message as LogMessages returns
  // it, which may be shorter than what was logged.
  const std::vector<std::string> runner_lines = {
      "INFO Resolving remote module refs",
      "INFO Successfully resolved remote module refs",
      "INFO Initializing IaC",
      "INFO Wiping existing local directory",
      "INFO Successfully initialized IaC",
      "INFO Publishing local modules",
      "INFO Successfully published local modules",
      "INFO Configuring module calls",
      "INFO Successfully configured module calls",
      "INFO Configuring variables",
      "INFO Successfully configured variables",
      "INFO Configuring locals",
      "INFO Configuring moved blocks",
      "INFO Configuring outputs",
      "INFO Configuring providers",
      "INFO Configuring terraform blocks",
      "INFO Found backend block in root tf configuration, skipping",
      "INFO Configuring environments",
      "INFO Root backend block found in root tf configuration,",
      "INFO Including extra files",
      "INFO Successfully included extra files",
      "INFO Fetching relevant metadata",
      "INFO Successfully fetched relevant metadata",
      "INFO Successfully imported tf code",
      "INFO Relevant metadata from import run",
  };
  std::vector<std::string> messages = LogMessages(run.err);
  // What is logged before the first step, such as settling the strategy file, is left out of the
  // comparison. From there to the end the lists must be equal, so an added or reordered log line
  // fails the test.
  auto first = std::find(messages.begin(), messages.end(), runner_lines.front());
  ASSERT_NE(first, messages.end()) << run.err;
  EXPECT_EQ(std::vector<std::string>(first, messages.end()), runner_lines) << run.err;
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "INFO No import strategy file provided or found; generated"),
            messages.end())
      << run.err;
}

TEST_F(TessaryLocalTest, SecondRunReadsTheDefaultStrategyAndRewritesTheSameTree) {
  // This run leaves both things the second one meets: the output tree and the default strategy
  // file in the source directory.
  ASSERT_EQ(Import().exit_code, 0);
  const auto first = TreeContents(out_);
  // A generated file edited by hand is the import's to replace.
  std::ofstream(out_ / "main.tf") << "edited";
  // The other name must leave no trace in the output, since the tree is compared with that of a
  // run without it.
  const RunResult again = Import({"--tessary-name", "other"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(TreeContents(out_), first);
  const auto messages = LogMessages(again.err);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO Using default import strategy file"),
            messages.end())
      << again.err;
}

TEST_F(TessaryLocalTest, MetadataIsNotSavedForALocalImport) {
  // --debug is needed because the message about skipping is logged at debug level. The relative
  // file name would resolve in the scratch directory, where the program runs.
  const RunResult run = Import({"--metadata-output-file", "meta.json", "--debug"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(fs::path(dir_.Path()) / "meta.json"));
  EXPECT_NE(run.err.find("DEBUG No relevant metadata found, skipping saving metadata"),
            std::string::npos)
      << run.err;
}

// v3 keeps local-path module calls at the root whatever the strategy says, and moves the root
// backend nowhere.
TEST_F(TessaryLocalTest, VersionThreeMovesNoBackend) {
  const RunResult run = Import({"--import-strategy", "v3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(out_ / "main.tf"), Expected("main.tf"));
  EXPECT_FALSE(fs::exists(out_ / "env" / "default_backend.tf"));
  // This backend file was found among the source's environments and is still copied; only the one
  // made from the root backend is absent.
  EXPECT_TRUE(fs::exists(out_ / "env" / "dev_backend.tf"));

  // The value is refused while the flags are parsed, with the flag and the value named in the
  // message.
  const RunResult refused = Import({"--import-strategy", "v5"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find(R"(Error: invalid argument "v5" for "--import-strategy" flag: )"
                             "invalid tessary import strategy"),
            std::string::npos)
      << refused.err;
}

// Each failure exits 1 with its text and leaves the source directory as it was.
TEST_F(TessaryLocalTest, FailuresLeaveTheSourceDirectoryUntouched) {
  // A strategy file is present from the start, so that no run needs to write one.
  fs::create_directories(src_ / ".varnex");
  fs::copy_file(kFixtures / "tessary_local_expected" / "import-strategy.json",
                src_ / ".varnex" / "import-strategy.json");
  // A path below this file cannot be created, because mkdir fails on a parent that is not a
  // directory.
  std::ofstream(fs::path(dir_.Path()) / "blocker") << "a file, not a directory";

  // One failing run: prepare is called just before it, args are added to the common arguments, and
  // text must occur in the error stream.
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string text;
  };
  const std::string base = dir_.Path();
  const std::vector<Case> cases = {
      {"invalid strategy file",
       [&] {
         // The name is invalid as well, but only the version's finding is looked for.
         std::ofstream(fs::path(base) / "bad-strategy.json")
             << R"({"version": "v2", "name": "bad name", "assignments": {}, "root_backend": {"env": ""}})";
       },
       {"--local-import-dir", "out", "--import-strategy-file", "bad-strategy.json"},
       "invalid strategy version: v2"},
      {"two backends",
       [&] {},
       {"--local-import-dir", "out", "--input-tf-source-dir", "src2"},
       "found 2 backend blocks"},
      {"output is the source directory",
       [&] {},
       {"--local-import-dir", "src"},
       "refusing to use " + (fs::path(base) / "src").string() +
           " as the local import directory: it is the source directory"},
      {"output contains the source directory",
       [&] {},
       {"--local-import-dir", "."},
       "refusing to use " + base +
           " as the local import directory: it contains the source "
           "directory"},
      {"output cannot be created",
       [&] {},
       {"--local-import-dir", "blocker/out"},
       "failed to create local directory " + base + "/blocker/out: mkdir " + base +
           "/blocker: not a directory"},
      {"output inside a directory that a local module's own call reaches",
       [&] {
         // src3 calls mods/a, and only mods/a calls mods/shared. The output directory lies in
         // mods/shared, so the refusal shows that module calls are followed beyond those of the
         // source directory itself.
         const fs::path root = fs::path(base) / "src3";
         fs::create_directories(root);
         fs::create_directories(fs::path(base) / "mods" / "a");
         fs::create_directories(fs::path(base) / "mods" / "shared");
         std::ofstream(root / "main.tf") << "module \"a\" {\n  source = \"../mods/a\"\n}\n";
         std::ofstream(fs::path(base) / "mods" / "a" / "main.tf")
             << "module \"s\" {\n  source = \"../shared\"\n}\n";
       },
       {"--input-tf-source-dir", "src3", "--local-import-dir", "mods/shared/out"},
       "it lies inside the local module directory " + base + "/mods/shared"},
      {"platform import", [&] {}, {"--local-import=false"}, "base URL cannot be empty"},
      {"include file in place of a generated file",
       [&] {},
       {"--local-import-dir", "out", "--include-files", "main.tf"},
       "extra file main.tf would replace the generated main.tf of the import"},
      {"include file in place of a generated environment file",
       [&] {},
       {"--local-import-dir", "out", "--include-files", "env/dev.tfvars"},
       "extra file env/dev.tfvars would replace the generated env/dev.tfvars of the import"},
      {"include directory over the generated files",
       [&] {},
       {"--local-import-dir", "out", "--include-subdirs", "."},
       "would replace the generated "},
  };
  // A second source directory whose configuration holds two backends.
  const fs::path src2 = fs::path(base) / "src2";
  // Copied after the strategy file was put in place, so src2 has one too. The root backend it
  // inherits and the one added next make the two that the message counts.
  fs::copy(src_, src2, fs::copy_options::recursive);
  std::ofstream(src2 / "backend2.tf") << "terraform {\n  backend \"local\" {}\n}\n";

  // Both snapshots are taken once, after all setup of the two directories and before the first
  // run. A prepare step must therefore write elsewhere, as the existing ones do, or the
  // comparisons below fail.
  const auto before = TreeContents(src_);
  const auto before2 = TreeContents(src2);
  // The cases share one scratch directory, and what one leaves there is present for the next. The
  // checks do not stop the loop, so each carries the case's name.
  for (const auto& c : cases) {
    c.prepare();
    std::vector<std::string> args = {"import", "tessary", "--input-tf-source-dir", "src",
                                     "--local-import"};
    // Placed last, so that a repeated flag overrides the common one: the cases for src2 and src3
    // replace the source directory this way, and the platform case turns --local-import off.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunKelvane(args, {.cwd = base});
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("Error: "), std::string::npos) << c.name;
    // A failure of the import itself must not be followed by the usage text.
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(TreeContents(src_), before) << c.name;
    EXPECT_EQ(TreeContents(src2), before2) << c.name;
  }
}

// An example of a module repository imports with its modules made of module code only: the
// repository's and the example's tool state (.git, .terraform, .varnex) stays out at every
// depth, and a module whose call reaches back to the repository's root carries the root
// without a second copy of itself.
TEST(TessaryLocalModuleRepositoryTest, ModulesHoldNoToolStateAndNothingTwice) {
  // Tool state is placed at three depths: the repository's root, the wrapper module and the
  // example.
  TempDir work;
  work.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  work.Write("repo/.git/objects/ab/cdef", "history");
  work.Write("repo/.terraform/providers/aws", "binary");
  work.Write("repo/main.tf", "variable \"name\" {\n  default = \"n\"\n}\n");
  work.Write("repo/modules/wrapper/main.tf", "module \"root\" {\n  source = \"../../\"\n}\n");
  work.Write("repo/modules/wrapper/.terraform/modules/modules.json", "{}\n");
  // From repo/examples/ex, "../../" is repo itself, and the wrapper's own "../../" leads there
  // too. The root directory thus contains the wrapper that calls it, and copying it whole into the
  // wrapper would bring in the wrapper again.
  work.Write("repo/examples/ex/main.tf",
             "module \"root\" {\n  source = \"../../\"\n}\n"
             "module \"wrapper\" {\n  source = \"../../modules/wrapper\"\n}\n");
  work.Write("repo/examples/ex/.terraform/modules/modules.json", "{}\n");
  work.Write("repo/examples/ex/.varnex/settings", "x\n");

  const fs::path out = fs::path(work.Path()) / "out";
  const RunResult run = RunKelvane(
      {"import", "tessary", "--input-tf-source-dir", "repo/examples/ex", "--local-import",
       "--local-import-dir", "out", "--import-strategy", "v3", "--mute"},
      {.cwd = work.Path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::set<std::string> files;
  for (const auto& [rel, _] : TreeContents(out)) {
    // The marker's name starts with a dot and would fail the check below, so it has to be skipped
    // first.
    if (rel == ".kelvane-output") continue;  // the output's own marker
    // Every element of the path is checked, not only the file name, so a file such as
    // a/.terraform/b is caught as well.
    for (const auto& element : fs::path(rel)) {
      EXPECT_FALSE(element.string().starts_with('.')) << rel;
    }
    files.insert(rel);
  }
  // The repository's root, kept at the root, and carried into the wrapper once, without the
  // wrapper itself.
  const auto count_ending = [&](const std::string& suffix) {
    // Matching by the end of the path leaves the names of the enclosing module directories out of
    // the test.
    return std::count_if(files.begin(), files.end(),
                         [&](const std::string& rel) { return rel.ends_with(suffix); });
  };
  EXPECT_EQ(count_ending("external_modules/repo/main.tf"), 1) << ::testing::PrintToString(files);
  // The carried copy of the root must lack the wrapper, which is already the module around it.
  EXPECT_EQ(count_ending("external_modules/repo/modules/wrapper/main.tf"), 0)
      << ::testing::PrintToString(files);
}

// Every module directory of the corpus, and a fixture of the cases that used to break, imports
// cleanly with both import strategies: every .tf file written parses, main.tf is already in
// canonical layout, and the output holds together (references resolve, module calls pass
// exactly their variables, providers maps keep their keys, no block is lost).
TEST(TessaryLocalCorpusTest, EveryCorpusModuleImportsSoundly) {
  KELVANE_REQUIRE_SHARED();
  TempDir work;
  // The imports run on copies, because an import may write its strategy file into the source
  // directory.
  const fs::path copy = fs::path(work.Path()) / "corpus";
  fs::copy(CorpusDir(), copy, fs::copy_options::recursive);
  const fs::path fixture = fs::path(work.Path()) / "soundness";
  fs::copy(kFixtures / "soundness", fixture, fs::copy_options::recursive);
  // The fixture is added as a single directory; only the corpus is searched for modules.
  std::vector<fs::path> module_dirs = {fixture};
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    if (entry.is_regular_file() && entry.path().extension() == ".tf") {
      // A directory with several .tf files is added once for each of them. The sort and unique
      // below reduce that to one entry, and the sort is required because unique only drops equal
      // neighbours.
      module_dirs.push_back(entry.path().parent_path());
    }
  }
  std::sort(module_dirs.begin(), module_dirs.end());
  module_dirs.erase(std::unique(module_dirs.begin(), module_dirs.end()), module_dirs.end());
  // The fixture accounts for one entry, so this fails if the corpus yielded no module at all.
  ASSERT_GT(module_dirs.size(), 1u);

  // Counts on across both strategies, so that each run gets an output directory of its own. With
  // three modules, v3 writes out-0 to out-2 and v4 out-3 to out-5.
  int index = 0;
  for (const std::string strategy : {"v3", "v4"}) {
    for (const auto& dir : module_dirs) {
      const fs::path out = fs::path(work.Path()) / ("out-" + std::to_string(index++));
      const RunResult run =
          RunKelvane({"import", "tessary", "--input-tf-source-dir", dir.string(), "--local-import",
                      "--local-import-dir", out.string(), "--import-strategy", strategy, "--mute"});
      EXPECT_EQ(run.exit_code, 0) << strategy << " " << dir << "\n" << run.err;
      // After a failed import the output may not exist, and iterating over a missing directory
      // would throw and end the test before the remaining modules.
      if (run.exit_code != 0) continue;
      for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".tf") continue;
        const std::string bytes = ReadFileBytes(entry.path());
        // The path is passed along so that diagnostics can name the file they concern.
        hcl::ParseResult parsed = hcl::ParseConfig(bytes, entry.path().string());
        EXPECT_FALSE(parsed.diagnostics.HasErrors())
            << entry.path() << ": " << parsed.diagnostics.String();
      }
      const std::string main_tf = ReadFileBytes(out / "main.tf");
      // Text in canonical layout is what the formatter returns unchanged, so formatting it again
      // must make no difference.
      EXPECT_EQ(hcl::Format(main_tf), main_tf) << dir;
      // Each finding becomes a failure of its own and the loop goes on, so one run reports the
      // problems of all modules under both strategies.
      for (const std::string& finding : CheckImportedOutput(dir, out)) {
        ADD_FAILURE() << strategy << " " << dir << ": " << finding;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::testing

namespace kelvane::testing {
namespace {

// `import environments` needs the platform: without a base URL it fails as `import tessary`
// without --local-import does, before anything is sent.
TEST(ImportEnvironmentsE2ETest, FailsClearlyWithoutAPlatformURL) {
  TempDir dir;
  // The configuration is copied straight into the scratch directory, not below src, so
  // env/dev.tfvars resolves from the working directory.
  std::filesystem::copy(kFixtures / "tessary_local", dir.Path(),
                        std::filesystem::copy_options::recursive);
  // Both required flags are given and the environment file exists, which leaves the missing base
  // URL as the reason to fail.
  const RunResult run = RunKelvane(
      {"import", "environments", "--tessary-name", "shop", "--environment-files", "env/dev.tfvars"},
      {.cwd = dir.Path()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: base URL cannot be empty"), std::string::npos) << run.err;

  // Without flags the command fails on those first, before the base URL matters, and one message
  // names both.
  const RunResult missing = RunKelvane({"import", "environments"}, {.cwd = dir.Path()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(
      missing.err.find(R"(Error: required flag(s) "environment-files", "tessary-name" not set)"),
      std::string::npos)
      << missing.err;
}

}  // namespace
}  // namespace kelvane::testing
